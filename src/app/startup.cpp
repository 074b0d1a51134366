/*
 * Brings up the back end in a fixed order: bare state, then client and saved data, then the
 * scheduler threads. Loading fills the state without starting any thread itself, and setup_app
 * comes last because the schedulers work on what was loaded.
 */
#include "app/startup.h"

#include <cstdio>
#include <cstdlib>

#include "downloader/download_scheduler.h"
#include "downloader/placed_download_recovery.h"
#include "net/http_client.h"
#include "platform/data_protection.h"
#include "platform/known_folders.h"
#include "state/state_file.h"
#include "state/state_loader.h"
#include "uploader/upload_scheduler.h"

namespace vantoria {

namespace {

std::shared_ptr<net::HttpClient> build_shared_client() {
  if (auto client = net::HttpClient::create())
    return *client;
  // The client's own defaults are the fallback; a second failure leaves nothing to run on.
  net::ClientSettings defaults;
  // The retry changes only this one setting from the struct's defaults.
  defaults.connect_timeout = std::chrono::milliseconds(0);
  if (auto client = net::HttpClient::create(defaults))
    return *client;
  std::fprintf(stderr, "Vantoria could not build its HTTP client\n");
  std::_Exit(1);
}

}  // namespace

std::shared_ptr<AppState> create_app_state() {
  auto state = std::make_shared<AppState>();
  state->endpoints = net::Endpoints::from_environment();
  state->state_file_path = get_state_file_path;
  const auto state_file = get_state_file_path();
  // The protector gets the state file's folder, or the current directory when no state file path
  // can be found.
  state->secrets = std::make_shared<SecretProtector>(state_file ? state_file->parent_path()
                                                                : std::filesystem::path("."));
  return state;
}

void load_app_state(AppState& state) {
  state.http = build_shared_client();
  load_state(state);
  // Must follow load_state, as it works on the state just filled.
  complete_placed_downloads(state);
}

void setup_app(const AppHandle& app) {
  auto download_wake = std::make_shared<WakeChannel>();
  auto upload_wake = std::make_shared<WakeChannel>();
  // Registered before the threads start, because a notification sent while no channel is
  // registered is lost.
  app.register_wake_senders(download_wake, upload_wake);
  app.spawn([app, download_wake] { run_download_scheduler(app, download_wake); });
  app.spawn([app, upload_wake] { run_upload_scheduler(app, upload_wake); });
}

}  // namespace vantoria
