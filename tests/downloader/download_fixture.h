#pragma once
// An application with the download scheduler running against the fake Drive's download hosts, and
// a downloads folder of its own.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <signal.h>
#include <sys/resource.h>

#include <fmt/format.h>
#include <thread>
#include "app/command_table.h"
#include "core/wake_channel.h"
#include "downloader/download_queue.h"
#include "downloader/download_scheduler.h"
#include "net/http_client.h"
#include "state/records_json.h"
#include "support/deadlines.h"
#include "support/fake_drive_downloads.h"
#include "support/fake_server.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace vantoria::testing {

class DownloadFixture {
 public:
  DownloadFixture()
      : drive_({&api, &web_api, &web, &content},
               [this](std::string_view id) -> std::optional<fake::DownloadableFile> {
                 const std::scoped_lock lock(files_mutex_);
                 const auto it = files_.find(std::string(id));
                 if (it == files_.end())
                   return std::nullopt;
                 return it->second;
               }) {
    auto& state = app.state();
    state.http = *net::HttpClient::create();
    state.endpoints.google_api = api.url();
    state.endpoints.drive_web_api = web_api.url();
    state.endpoints.drive_web = web.url();
    state.endpoints.drive_content = content.url();
  }

  ~DownloadFixture() {
    // Stop every transfer and wait until each has ended before the servers go.
    {
      auto data = app.state().state.write();
      for (auto& [id, flag] : data->running_downloads)
        flag->store(true);
    }
    wait_until([&] { return app.state().state.read()->running_downloads.empty(); },
               testing::kEventDeadline);
    if (wake_)
      wake_->close();
  }

  void start_scheduler() {
    wake_ = std::make_shared<WakeChannel>();
    app.handle().register_wake_senders(wake_, std::make_shared<WakeChannel>());
    const AppHandle handle = app.handle();
    handle.spawn([handle, wake = wake_] { run_download_scheduler(handle, wake); });
  }

  std::shared_ptr<const std::string> add_file(const std::string& id, std::size_t size,
                                              bool is_public = true, bool needs_confirm = false) {
    auto bytes =
        fake::make_file_bytes(size, static_cast<std::uint32_t>(std::hash<std::string>{}(id)));
    const std::scoped_lock lock(files_mutex_);
    files_[id] = fake::DownloadableFile{bytes, is_public, needs_confirm};
    return bytes;
  }

  // The owner uploads a new version of the file: other bytes, and the size given.
  std::shared_ptr<const std::string> change_file(const std::string& id, std::size_t size) {
    const std::scoped_lock lock(files_mutex_);
    auto& file = files_.at(id);
    file.bytes = fake::make_file_bytes(
        size, static_cast<std::uint32_t>(std::hash<std::string>{}(id)) + ++versions_);
    return file.bytes;
  }

  void sign_in_oauth(std::string token) {
    drive_.accept_bearer(token);
    app.state().state.write()->tokens =
        GoogleTokens{token, "refresh", 3600, "Bearer", std::nullopt};
  }
  void sign_in_cookies(std::string cookies) {
    drive_.accept_cookies(cookies);
    app.state().state.write()->tokens =
        GoogleTokens{"", std::nullopt, std::nullopt, "Cookie", cookies};
  }

  [[nodiscard]] std::string dest(const std::string& name) const {
    return (downloads.path() / name).string();
  }

  // Queues a file through the command and returns its task id.
  std::string queue(const std::string& file_id, const std::string& destination,
                    std::uint64_t total = 0) {
    const auto answer = invoke_command(
        app.handle(), "add_download_task",
        fmt::format(R"({{"fileId":{},"name":"n","destinationPath":{},"totalBytes":{}}})",
                    json_quote(file_id), json_quote(destination), total));
    if (!answer)
      throw std::runtime_error(answer.error());
    return Json::parse(*answer)["id"].get<std::string>();
  }

  [[nodiscard]] std::optional<DownloadTask> task(const std::string& id) {
    auto data = app.state().state.read();
    for (const auto& t : data->downloads) {
      if (t.id == id)
        return t;
    }
    return std::nullopt;
  }

  bool wait_for_status(const std::string& id, TaskStatus status,
                       std::chrono::milliseconds timeout = testing::kEventDeadline) {
    return wait_until(
        [&] {
          auto t = task(id);
          return t && t->status == status &&
                 !app.state().state.read()->running_downloads.contains(id);
        },
        timeout);
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return testing::eventually(done, timeout);
  }

  [[nodiscard]] fake::FakeDriveDownloads& drive() { return drive_; }

  TestApp app;
  fake::FakeServer api;
  fake::FakeServer web_api;
  fake::FakeServer web;
  fake::FakeServer content;
  TempFolder downloads;

 private:
  std::mutex files_mutex_;
  std::map<std::string, fake::DownloadableFile> files_;
  std::uint32_t versions_ = 0;
  fake::FakeDriveDownloads drive_;
  std::shared_ptr<WakeChannel> wake_;
};

// Runs claimed downloads to their end one step at a time, as transfer tasks would, so that a test
// can put two finishes side by side, or break the save or change the disk in between.
struct ManualTransfers {
  DownloadFixture& f;
  DownloadQueue queue{f.app.handle()};
  std::vector<DownloadClaim> claims = queue.claim_queued().claims;
  std::vector<DownloadOutcome> outcomes;

  void download_all() {
    for (const auto& c : claims) {
      // Single files only: no package folder.
      const DownloadJob job{c.task.id, c.task.file_id, c.task.destination_path, c.task.total_bytes,
                            std::nullopt};
      outcomes.push_back(download_file(f.app.handle(), *f.app.state().http, job, c.cancel));
    }
  }
  void finish_all() {
    for (std::size_t i = 0; i < claims.size(); ++i)
      queue.finish(claims[i], outcomes[i]);
  }
};

// The file-size limit makes write(2) fail part-way, as a full disk would: a save fails for real.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  void lift() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

// The names in a folder, sorted, to show that nothing was left beside the downloads.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// A partial file as the engine makes one: its owner's to write, whatever the umask.
inline void write_partial(const std::filesystem::path& path, std::string_view bytes) {
  write_file(path, bytes);
  std::filesystem::permissions(path, std::filesystem::perms(0644));
}

}  // namespace vantoria::testing
