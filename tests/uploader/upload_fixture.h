#pragma once
// An application signed in to the fake Drive with its upload routes, a folder of local files, and
// a clock that moves only when the worker waits, so that back-off sequences take no real time.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "core/wake_channel.h"
#include "net/http_client.h"
#include "platform/random_id.h"
#include "state/records_json.h"
#include "support/deadlines.h"
#include "support/fake_drive.h"
#include "support/fake_drive_downloads.h"
#include "support/fake_drive_uploads.h"
#include "support/temp_folder.h"
#include "support/test_app.h"
#include "uploader/upload_scheduler.h"
#include "uploader/upload_worker.h"

namespace vantoria {

inline void PrintTo(const UploadOutcome& outcome, std::ostream* out) {
  static constexpr const char* kEnds[] = {"completed", "stopped", "failed"};
  *out << kEnds[static_cast<int>(outcome.end)];
  if (!outcome.error.empty())
    *out << ": " << outcome.error;
}

}  // namespace vantoria

namespace vantoria::testing {

// Starts at an arbitrary instant; every wait and every `step` per reading moves it on.
class FakeUploadClock {
 public:
  explicit FakeUploadClock(std::chrono::milliseconds step = std::chrono::milliseconds(0))
      : step_(step) {}

  [[nodiscard]] UploadTiming timing() {
    return UploadTiming{[this] {
                          std::shared_ptr<std::function<void()>> on_reading;
                          std::chrono::steady_clock::time_point now;
                          {
                            const std::scoped_lock lock(mutex_);
                            now_ += step_;
                            now = now_;
                            on_reading = on_reading_;
                          }
                          if (on_reading)
                            (*on_reading)();
                          return now;
                        },
                        [this](std::chrono::milliseconds duration, const CancelFlag& cancel) {
                          const std::scoped_lock lock(mutex_);
                          waits_.push_back(duration);
                          if (on_wait_)
                            on_wait_();
                          if (cancel->load())
                            return true;
                          now_ += duration;
                          return false;
                        }};
  }
  [[nodiscard]] std::vector<std::chrono::milliseconds> waits() const {
    const std::scoped_lock lock(mutex_);
    return waits_;
  }
  // Runs inside each wait, before the flag is read (a pause arriving while the worker waits).
  void on_wait(std::function<void()> action) {
    const std::scoped_lock lock(mutex_);
    on_wait_ = std::move(action);
  }
  // Runs after each reading (the worker between two steps of its own).
  void on_reading(std::function<void()> action) {
    const std::scoped_lock lock(mutex_);
    on_reading_ = std::make_shared<std::function<void()>>(std::move(action));
  }
  void set_step(std::chrono::milliseconds step) {
    const std::scoped_lock lock(mutex_);
    step_ = step;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::milliseconds step_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  std::vector<std::chrono::milliseconds> waits_;
  std::function<void()> on_wait_;
  std::shared_ptr<std::function<void()>> on_reading_;  // shared: the action keeps its state
};

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// The file saved again in place (its inode kept) with other bytes of the same size, a second
// later than it was last written: a save within the file system's clock tick would not show.
inline void save_in_place(const std::string& path, std::uint32_t seed) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  write_file(path, *fake::make_file_bytes(static_cast<std::uint64_t>(before.st_size), seed));
  const timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The file saved again in place with other bytes of the same size, and then given back its access
// and modification times, as `touch -r`, `cp --preserve=timestamps` or `rsync --inplace -t` do.
// Only the change time tells the versions apart; the save waits for the clock the file system
// stamps it with to pass the last one.
inline void save_keeping_times(const std::string& path, std::uint32_t seed) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(eventually([&] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now.tv_sec > before.st_ctim.tv_sec ||
           (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec > before.st_ctim.tv_nsec);
  }));
  write_file(path, *fake::make_file_bytes(static_cast<std::uint64_t>(before.st_size), seed));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// An editor's save: another file of the same size renamed over it, with its very times, so that
// only the inode tells them apart.
inline void save_by_rename(const std::string& path, std::uint32_t seed) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const std::string saved = path + ".saving";
  write_file(saved, *fake::make_file_bytes(static_cast<std::uint64_t>(before.st_size), seed));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, saved.c_str(), times, 0), 0);
  ASSERT_EQ(::rename(saved.c_str(), path.c_str()), 0);
}

class UploadFixture {
 public:
  static constexpr const char* kToken = "ya29.upload-token";
  static constexpr const char* kEmail = "owner@example.com";

  UploadFixture() : uploads(drive) {
    app.state().http = *net::HttpClient::create();
    drive.point(app.state());
    drive.api().set_recorded_body_limit(4096);
    sign_in();
  }

  // Stops every transfer and waits until each has ended, its save included, so that nothing this
  // fixture started outlives it.
  ~UploadFixture() {
    if (wake_)
      wake_->close();
    if (scheduler_.joinable())
      scheduler_.join();
    {
      auto data = app.state().state.write();
      for (auto& [id, flag] : data->running_uploads)
        flag->store(true);
    }
    // Each transfer task holds the shared client until it has returned.
    EXPECT_TRUE(wait_until(
        [&] {
          return app.state().state.read()->running_uploads.empty() &&
                 app.state().http.use_count() == 1;
        },
        std::chrono::seconds(20)));
  }

  void sign_in(std::string token = kToken, std::string email = kEmail) {
    drive.accept_bearer(token);
    auto data = app.state().state.write();
    data->tokens = GoogleTokens{std::move(token), std::nullopt, 3600, "Bearer", std::nullopt};
    data->user = GoogleUser{"u1", std::move(email), "Owner", std::nullopt, "oauth"};
  }

  void start_scheduler() {
    wake_ = std::make_shared<WakeChannel>();
    app.handle().register_wake_senders(std::make_shared<WakeChannel>(), wake_);
    scheduler_ =
        std::thread([handle = app.handle(), wake = wake_] { run_upload_scheduler(handle, wake); });
  }

  // A session opened on the fake beforehand, as a task that survived a restart holds it.
  std::string open_session(const std::string& name, std::uint64_t size) {
    net::Request init;
    init.method = "POST";
    init.url = drive.api().url() + "/upload/drive/v3/files?uploadType=resumable";
    init.headers = {{"Authorization", std::string("Bearer ") + kToken},
                    {"X-Upload-Content-Length", std::to_string(size)}};
    init.body = Json{{"name", name}}.dump();
    return std::string(*app.state().http->send(init)->header("Location"));
  }

  // A local file of `size` generated bytes; returns its path.
  std::string make_file(const std::string& name, std::uint64_t size, std::uint32_t seed = 3) {
    const auto path = files.path() / name;
    write_file(path, *fake::make_file_bytes(size, seed));
    return path.string();
  }

  // A record in the upload list for the worker to store its session in; returns the job.
  UploadJob put_task(const std::string& path, std::optional<std::string> session = std::nullopt,
                     std::optional<std::string> folder_id = std::nullopt) {
    UploadTask task;
    task.id = new_uuid_v4();
    task.name = std::filesystem::path(path).filename().string();
    task.file_path = path;
    task.total_bytes = std::filesystem::file_size(path);
    task.status = TaskStatus::uploading;
    task.session_url = session;
    task.folder_id = folder_id;
    task.created_at = "2026-12-15T12:00:00+00:00";
    app.state().state.write()->uploads.push_back(task);
    return upload_job_of(task);
  }

  // The job the scheduler would hand the worker for the record as it is now.
  [[nodiscard]] UploadJob stored_job(const std::string& id) { return upload_job_of(*task(id)); }

  UploadOutcome run(const UploadJob& job,
                    CancelFlag cancel = std::make_shared<std::atomic<bool>>()) {
    return upload_file(app.handle(), *app.state().http, kToken, job, cancel, clock.timing());
  }

  [[nodiscard]] std::optional<UploadTask> task(const std::string& id) {
    auto data = app.state().state.read();
    for (const auto& t : data->uploads) {
      if (t.id == id)
        return t;
    }
    return std::nullopt;
  }

  // The uploaded bytes of the file a session (or "" for the last multipart upload) made.
  [[nodiscard]] std::string uploaded(std::string_view session = "") {
    const auto id = uploads.file_of(session);
    return id ? drive.file_bytes(*id) : std::string("<no file>");
  }

  [[nodiscard]] std::vector<fake::UploadLogEntry> calls(fake::UploadCall kind) const {
    std::vector<fake::UploadLogEntry> out;
    for (auto& entry : uploads.log()) {
      if (entry.call == kind)
        out.push_back(entry);
    }
    return out;
  }

  // Payloads of the "upload-progress" events, parsed.
  [[nodiscard]] std::vector<Json> progress_events() const {
    std::vector<Json> out;
    for (const auto& e : app.events()) {
      if (e.name == "upload-progress")
        out.push_back(Json::parse(e.payload));
    }
    return out;
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return eventually(done, timeout);
  }

  bool wait_for_status(const std::string& id, TaskStatus status,
                       std::chrono::milliseconds timeout = testing::kEventDeadline) {
    return wait_until(
        [&] {
          auto t = task(id);
          return t && t->status == status &&
                 !app.state().state.read()->running_uploads.contains(id);
        },
        timeout);
  }

  TestApp app;
  fake::FakeDrive drive;
  fake::FakeDriveUploads uploads;
  TempFolder files;
  FakeUploadClock clock;

 private:
  std::shared_ptr<WakeChannel> wake_;
  std::thread scheduler_;
};

}  // namespace vantoria::testing
