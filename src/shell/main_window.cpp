/*
 * Builds the top-level window around the web view and gives it an icon decoded from the embedded
 * files. Closing runs as a chain: the view's close signal closes the window, and the window's
 * destruction ends the GTK loop. The icon has its own entry point, so the window can be shown
 * before the image is decoded and scaled.
 */
#include "shell/main_window.h"

#include <array>

#include "shell/embedded_files.h"
#include "shell/file_table.h"
#include "shell/gobject_ptr.h"

namespace vantoria::shell {

namespace {

constexpr int kWidth = 1050;
constexpr int kHeight = 700;
constexpr int kMinWidth = 760;
constexpr int kMinHeight = 520;
constexpr const char* kIconKey = "/vantoria-icon.png";

void close_window(WebKitWebView*, gpointer window) {
  gtk_window_close(GTK_WINDOW(window));
}

void quit_loop(GtkWidget*, gpointer) {
  gtk_main_quit();
}

GObjectPtr<GdkPixbuf> load_icon() {
  const EmbeddedFile* file = nullptr;
  for (const EmbeddedFile& entry : embedded_files()) {
    if (entry.key == kIconKey)
      file = &entry;
  }
  if (file == nullptr)
    return nullptr;
  const auto png = decompress(*file);
  if (!png)
    return nullptr;

  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader)
    return nullptr;
  // Closing the loader marks the end of the data, so an image that was cut short is reported here;
  // the pixbuf is fetched only if both steps succeed.
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()),
                              png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr);
  // The loader owns the pixbuf and is released on return, so the caller needs a reference of its
  // own.
  GdkPixbuf* image = written ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  return GObjectPtr<GdkPixbuf>(image != nullptr ? GDK_PIXBUF(g_object_ref(image)) : nullptr);
}

}  // namespace

GtkWindow* create_main_window(WebKitWebView* view) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, kWindowTitle);
  gtk_window_set_role(window, "main");
  gtk_window_set_default_size(window, kWidth, kHeight);
  // The hint flag tells GTK which fields of the struct are set; the others are ignored.
  GdkGeometry limits{};
  limits.min_width = kMinWidth;
  limits.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "close", G_CALLBACK(close_window), window);
  g_signal_connect(window, "destroy", G_CALLBACK(quit_loop), nullptr);
  return window;
}

void set_window_icon(GtkWindow* window) {
  const GObjectPtr<GdkPixbuf> icon = load_icon();
  if (!icon)
    return;
  static constexpr std::array kSizes{16, 24, 32, 48, 64, 128, 256};
  GList* list = nullptr;
  for (const int size : kSizes) {
    list =
        g_list_append(list, gdk_pixbuf_scale_simple(icon.get(), size, size, GDK_INTERP_BILINEAR));
  }
  gtk_window_set_icon_list(window, list);
  // The window holds its own references to the icons, so the list and the references made by
  // scaling are released here.
  g_list_free_full(list, g_object_unref);
}

}  // namespace vantoria::shell
