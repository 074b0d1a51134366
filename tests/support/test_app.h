#pragma once
// An application as the tests drive it: AppState with its state file in a temporary folder and a
// key-file protector, and a handle that records the events it emits.

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "core/cached_executor.h"
#include "support/temp_folder.h"

namespace vantoria::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class TestApp {
 public:
  // executor: where the handle's spawned work runs; one of the app's own when null, so that the
  // app can wait for its work at the end.
  explicit TestApp(CachedExecutor* executor = nullptr);
  // Stops every transfer and waits until all work spawned on the app's own executor has ended,
  // so that no thread outlives the test (the scheduler ends once its wake channel is closed).
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  [[nodiscard]] AppState& state() { return *state_; }
  [[nodiscard]] const AppHandle& handle() const { return handle_; }
  [[nodiscard]] std::filesystem::path state_file() const { return folder_.path() / "state.json"; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }
  [[nodiscard]] std::vector<RecordedEvent> events() const;
  // A new AppState over the same folder with the state file loaded, as after a restart.
  [[nodiscard]] std::shared_ptr<AppState> reloaded() const;

 private:
  TempFolder folder_;
  std::unique_ptr<CachedExecutor> own_executor_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<std::mutex> events_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<RecordedEvent>> events_ =
      std::make_shared<std::vector<RecordedEvent>>();
  AppHandle handle_;
};

// A download record with every field set to something recognisable.
[[nodiscard]] DownloadTask sample_download(std::string id, TaskStatus status = TaskStatus::queued);
[[nodiscard]] UploadTask sample_upload(std::string id, TaskStatus status = TaskStatus::queued);

}  // namespace vantoria::testing
