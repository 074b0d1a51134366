// The process entry: the lock of the state folder, the window and its page's load, the back end's
// state read while the page's process starts, then the set-up hook, then the GTK loop. The process
// ends with _exit right after the loop (once a save under way has returned), so no destructor runs
// while transfers are still live.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/startup.h"
#include "core/app_handle.h"
#include "platform/instance_lock.h"
#include "platform/known_folders.h"
#include "shell/app_origin.h"
#include "shell/bridge.h"
#include "shell/main_thread.h"
#include "shell/main_window.h"
#include "shell/pickers.h"
#include "shell/web_context.h"
#include "shell/web_painting.h"
#include "shell/web_view.h"
#include "shell/window_presenter.h"
#include "state/state_file.h"

namespace {

using namespace vantoria;
using namespace vantoria::shell;

// Everything the window owns. It is never torn down: the process ends with _exit.
struct Shell {
  std::unique_ptr<Bridge> bridge;
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
  bool view_handed_to_automation = false;
};

Shell& the_shell() {
  static Shell instance;
  return instance;
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0)
      return true;
  }
  return false;
}

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "vantoria: %s\n", message);
  _exit(1);
}

DesktopServices desktop_services() {
  DesktopServices services;
  services.emit = [](std::string_view event, std::string payload_json) {
    post_to_main([event = std::string(event), payload = std::move(payload_json)] {
      if (the_shell().bridge)
        the_shell().bridge->deliver_event(event, payload);
    });
  };
  services.pick_file = [](std::string_view title) { return pick_path(PickKind::file, title); };
  services.pick_folder = [](std::string_view title) { return pick_path(PickKind::folder, title); };
  return services;
}

// WebDriver drives the real window: the session gets the main view, and no other.
WebKitWebView* view_for_automation(WebKitAutomationSession*, gpointer) {
  if (the_shell().view_handed_to_automation)
    return nullptr;
  the_shell().view_handed_to_automation = true;
  return the_shell().view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Vantoria");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), nullptr);
}

// The page's local storage and the web view's other data live beside the state file.
std::string web_view_data_folder() {
  const std::filesystem::path base =
      local_app_data_folder().value_or(std::filesystem::path(g_get_user_data_dir()));
  return (base / kStateFolderName / "webview").string();
}

}  // namespace

int main(int argc, char** argv) {
  mark_main_thread();
  const bool automation = has_flag(argc, argv, "--automation");
  if (!automation) {
    // Without the flag nothing may attach to the page from outside.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  choose_web_painting();

  // One process per state folder: a second one would write the same state and partial files.
  const auto state_file = get_state_file_path();
  std::optional<InstanceLock> instance;
  if (state_file) {
    auto locked = try_lock_state_folder(state_file->parent_path());
    if (!locked && locked.error().refusal == LockRefusal::held_elsewhere) {
      std::fprintf(stderr, "vantoria: %s\n", locked.error().text.c_str());
      (void)ask_running_window_to_present(state_file->parent_path());
      _exit(0);
    }
    if (locked)
      instance.emplace(std::move(*locked));
    else
      std::fprintf(stderr, "vantoria: %s\n", locked.error().text.c_str());
  }

  const std::shared_ptr<AppState> state = create_app_state();

  g_set_prgname("com.vantoria.app");
  g_set_application_name("Vantoria");
  if (!gtk_init_check(&argc, &argv))
    fatal("the application failed to run: no display");

  const AppHandle app(state, desktop_services());
  Shell& window = the_shell();
  const GObjectPtr<WebKitWebContext> context = create_web_context({
      .data_dir = web_view_data_folder(),
      .cache_dir = std::string(g_get_user_cache_dir()) + "/FerryDock/webview",
      .automation = automation,
  });
  if (automation) {
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(automation_started), nullptr);
  }

  window.bridge = std::make_unique<Bridge>(app);
  window.view = create_web_view({.context = context.get(),
                                 .content = window.bridge->content_manager(),
                                 .controlled_by_automation = automation});
  window.bridge->attach(window.view);
  window.window = create_main_window(window.view);
  webkit_web_view_load_uri(window.view, kAppEntryUri);
  gtk_widget_show_all(GTK_WIDGET(window.window));

  // The load above has launched the web view's process, which takes a few hundred milliseconds to
  // be ready for the page; the state file is read meanwhile (a long queue takes a while). Nothing
  // can ask for the state before the loop runs.
  load_app_state(*state);
  window.bridge->answer_first_asks_ahead();
  setup_app(app);
  // Decoding and scaling the icon waits for an idle moment of the loop: the web view's first
  // requests, and so the first paint, come before it.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer main_window) -> gboolean {
        set_window_icon(GTK_WINDOW(main_window));
        return G_SOURCE_REMOVE;
      },
      window.window, nullptr);
  if (state_file)
    offer_window_presenting(state_file->parent_path(), window.window);

  gtk_main();
  // Transfers are cut off, but a save under way is not: the state file must say what the disk
  // holds.
  (void)end_saves_before_exit(*state, std::chrono::seconds(2));
  std::fflush(nullptr);
  _exit(0);
}
