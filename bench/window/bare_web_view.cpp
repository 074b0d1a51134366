// The reference for the window: a bare web view in a window of the app's size, with the app's
// painting and scrolling choices. By default it shows a few lines of text from memory, prints, in
// epoch milliseconds, when its page's navigation started and when it first painted, then ends.
// Usage: bare_web_view [--stay [WIDTH HEIGHT]] | --automation --list ROWS [--drawn-scrollbars]
// With --stay it stays open, idle, until SIGTERM: the reference for what an idle window costs, at
// the app's size or the one given. With --automation --list it shows a plain table of ROWS rows in
// a scrolling box and hands its view to WebDriver, which starts it and drives it as it drives the
// app: the reference for what scrolling a long list costs. Its box has the engine's own overlay
// scrollbars, or with --drawn-scrollbars bars drawn from the page's style, as the app draws them.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Every row is in the page, as plain markup: no script runs while it scrolls.
constexpr const char* kListHead = R"html(<!doctype html>
<html><head><style>
html, body { margin: 0; height: 100%; background: #0b1020; color: #e5e9f5; font: 14px sans-serif; }
.list { height: 100%; overflow: auto; }
table { width: 100%; border-collapse: collapse; }
th { position: sticky; top: 0; background: #141a2e; text-align: left; padding: 12px; }
td { padding: 12px; border-bottom: 1px solid #232a40; }
</style>)html";

constexpr const char* kDrawnScrollbars = R"html(<style>
::-webkit-scrollbar { width: 10px; }
::-webkit-scrollbar-thumb { border: 2px solid transparent; border-radius: 5px; background: #ffffff2e padding-box; }
</style>)html";

constexpr const char* kListBody = R"html(</head><body><div class="list"><table>
<thead><tr><th>Name</th><th>Size</th><th>Modified</th><th>Actions</th></tr></thead><tbody>
)html";

std::string list_page(int rows, bool drawn_scrollbars) {
  std::string page = kListHead;
  if (drawn_scrollbars)
    page += kDrawnScrollbars;
  page += kListBody;
  char row[160];
  for (int i = 0; i < rows; ++i) {
    std::snprintf(row, sizeof row,
                  "<tr><td>photo_%05d.jpg</td><td>2.4 MB</td><td>1 Dec 2026</td>"
                  "<td><button>Download</button></td></tr>\n",
                  i);
    page += row;
  }
  page += "</tbody></table></div></body></html>";
  return page;
}

bool stay = false;
WebKitWebView* view = nullptr;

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

WebKitWebView* view_for_automation(WebKitAutomationSession*, gpointer) {
  return view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare_web_view");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  vantoria::shell::choose_web_painting();
  gtk_init(&argc, &argv);
  int width = 1050;
  int height = 700;
  bool automation = false;
  int list_rows = 0;
  bool drawn_scrollbars = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stay") == 0) {
      stay = true;
      if (i + 2 < argc) {
        width = std::atoi(argv[++i]);
        height = std::atoi(argv[++i]);
      }
    } else if (std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
    } else if (std::strcmp(argv[i], "--list") == 0 && i + 1 < argc) {
      list_rows = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--drawn-scrollbars") == 0) {
      drawn_scrollbars = true;
    }
  }
  if (stay || automation)
    g_unix_signal_add(SIGTERM, quit, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(reported), nullptr);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "user-content-manager", content,
                                      "is-controlled-by-automation", automation, nullptr));
  vantoria::shell::choose_web_scrolling(webkit_web_view_get_settings(view));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (list_rows > 0)
    webkit_web_view_load_html(view, list_page(list_rows, drawn_scrollbars).c_str(), "about:blank");
  else
    webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
