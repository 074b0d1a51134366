/*
 * Builds an AppState over a temporary folder, with a handle whose emitted events are appended to a
 * shared list. Spawned work runs on the caller's executor or on one the app owns; in the second
 * case the destructor cancels transfers and waits for the work to end. reloaded() builds a second
 * state over the same folder, so it sees what the first one saved.
 */
#include "support/test_app.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/data_protection.h"
#include "state/state_loader.h"

namespace vantoria::testing {

namespace {

std::shared_ptr<AppState> make_state(const std::filesystem::path& folder) {
  auto state = std::make_shared<AppState>();
  state->state_file_path = [folder]() -> std::optional<std::filesystem::path> {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder / "state.json";
  };
  state->secrets = std::make_shared<SecretProtector>(folder, KeyBackend::key_file_only);
  return state;
}

}  // namespace

// The emit callback holds its own shared pointers to the mutex and the list, so it stays valid in
// copies that outlive the app. handle_ is declared last because it uses the other members.
TestApp::TestApp(CachedExecutor* executor)
    : own_executor_(executor ? nullptr : std::make_unique<CachedExecutor>()),
      state_(make_state(folder_.path())),
      handle_(state_,
              DesktopServices{
                  .emit =
                      [mutex = events_mutex_, events = events_](std::string_view name,
                                                                std::string payload) {
                        std::lock_guard lock(*mutex);
                        events->push_back({std::string(name), std::move(payload)});
                      },
              },
              executor ? executor : own_executor_.get()) {}

TestApp::~TestApp() {
  if (!own_executor_)
    return;
  // A transfer claimed after one round of cancels is cancelled in the next.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      // The write lock ends with this block, before the wait, so that work needing the state can
      // finish.
      auto data = state_->state.write();
      for (auto& [id, flag] : data->running_downloads)
        flag->store(true);
      for (auto& [id, flag] : data->running_uploads)
        flag->store(true);
    }
    if (own_executor_->wait_until_idle(std::chrono::milliseconds(20)))
      return;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "work of the test app still runs a minute after the test";
      // Its threads still use the executor: it must not be destroyed under them.
      (void)own_executor_.release();
      return;
    }
  }
}

std::shared_ptr<AppState> TestApp::reloaded() const {
  auto state = make_state(folder_.path());
  load_state(*state);
  return state;
}

// Returns a copy made under the lock, as other threads may still be emitting.
std::vector<RecordedEvent> TestApp::events() const {
  std::lock_guard lock(*events_mutex_);
  return *events_;
}

DownloadTask sample_download(std::string id, TaskStatus status) {
  DownloadTask t;
  t.id = std::move(id);
  t.file_id = "1AbCdEfGhIjKlMnOpQrStUvWxYz";
  t.name = "report.pdf";
  t.total_bytes = 1000;
  t.downloaded_bytes = 250;
  t.speed = 77;
  t.status = status;
  t.destination_path = "/home/u/Downloads/report.pdf";
  // Has milliseconds and a +01:00 offset, while sample_upload() has whole seconds and +00:00, so
  // the two cover different timestamp forms.
  t.created_at = "2026-12-15T07:30:00.123+01:00";
  return t;
}

UploadTask sample_upload(std::string id, TaskStatus status) {
  UploadTask t;
  t.id = std::move(id);
  t.name = "photo.jpg";
  t.file_path = "/home/u/photo.jpg";
  t.total_bytes = 5000;
  t.uploaded_bytes = 100;
  t.speed = 9;
  t.status = status;
  t.account_email = "a@example.com";
  t.created_at = "2026-12-15T07:30:00+00:00";
  return t;
}

}  // namespace vantoria::testing
