#pragma once
// The one window "main": title, 1050 x 700, never smaller than 760 x 520, centred.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vantoria::shell {

inline constexpr const char* kWindowTitle = "Vantoria - Drive Download/Upload";

// Puts the view into a new window. A close asked for by the page or by WebDriver closes the
// window as its close button does; the window going ends the GTK loop.
[[nodiscard]] GtkWindow* create_main_window(WebKitWebView* view);

// Sets the embedded application icon, scaled to the usual sizes; skipped if it can't be read.
void set_window_icon(GtkWindow* window);

}  // namespace vantoria::shell
