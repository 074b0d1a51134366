// The reference for the window's start: a bare web view in a window of the app's size, showing a
// few lines of text from memory, with the app's painting choice. It prints, in epoch
// milliseconds, when its page's navigation started and when it first painted, then ends.
// Usage: bare_web_view [--stay [WIDTH HEIGHT]]. With --stay it stays open, idle, until SIGTERM:
// the reference for what an idle window costs, at the app's size or the one given.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/web_painting.h"

namespace {

constexpr const char* kPage = R"html(<!doctype html>
<html><body style="background:#0b1020;color:#e5e9f5;font-family:sans-serif">
<h2>Reference</h2><p>A page of a few lines, painted once.</p>
<script>
new PerformanceObserver((list, observer) => {
  const paint = list.getEntries().find((e) => e.name === "first-contentful-paint");
  if (!paint) return;
  observer.disconnect();
  webkit.messageHandlers.bench.postMessage(JSON.stringify({
    navigation: performance.timeOrigin,
    firstPaint: performance.timeOrigin + paint.startTime,
  }));
}).observe({ type: "paint", buffered: true });
</script></body></html>)html";

bool stay = false;

void reported(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  if (!stay)
    gtk_main_quit();
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  vantoria::shell::choose_web_painting();
  gtk_init(&argc, &argv);
  int width = 1050;
  int height = 700;
  if (argc > 1 && std::strcmp(argv[1], "--stay") == 0) {
    stay = true;
    if (argc > 3) {
      width = std::atoi(argv[2]);
      height = std::atoi(argv[3]);
    }
    g_unix_signal_add(SIGTERM, quit, nullptr);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(reported), nullptr);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
