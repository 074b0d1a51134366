// A folder of many small files through create_upload_tasks with the upload scheduler running, for
// N files and for N/10 files, against the fake Drive on loopback: the time from the call to the
// last task appended (the walk, one Drive search and creation per subfolder, one save of the whole
// list), and from the call to the last task completed (every file through its multipart request).
// Ten times the files may take at most fifteen times as long. Each size runs a few times in a fresh
// application and fake Drive; the fastest run counts.
//
// Every finished task is followed by a save of the whole list, so the run to the last completion
// also counts the state file's saves (renames into place, seen through inotify) and times one save
// of the full list: their product is the part of the run that grows with the square of the files.
//
//   upload_folder_bench [files, default 10000] [files per subfolder, default 100] [runs, default 3]

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "core/wake_channel.h"
#include "net/http_client.h"
#include "state/state_file.h"
#include "support/fake_drive.h"
#include "support/fake_drive_uploads.h"
#include "support/temp_folder.h"
#include "support/test_app.h"
#include "uploader/upload_scheduler.h"

using namespace vantoria;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kToken = "ya29.bench-token";

void make_folder(const fs::path& root, std::uint64_t files, std::uint64_t per_folder) {
  for (std::uint64_t i = 0; i < files; ++i) {
    const fs::path folder = root / fmt::format("d{:03}", i / per_folder);
    if (i % per_folder == 0)
      fs::create_directories(folder);
    testing::write_file(folder / fmt::format("f{:05}.txt", i), fmt::format("file {}\n", i));
  }
}

struct Timings {
  double appended = 0;   // the command's answer: the tasks appended and saved
  double completed = 0;  // the last task completed
  std::uint64_t saves = 0;
  double save_seconds = 0;  // one save of the full list
};

// Counts the state files renamed into place in one folder.
class SaveCounter {
 public:
  explicit SaveCounter(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO) < 0) {
      std::perror("inotify");
      std::exit(1);
    }
  }
  ~SaveCounter() { ::close(fd_); }
  SaveCounter(const SaveCounter&) = delete;
  SaveCounter& operator=(const SaveCounter&) = delete;

  // Reads what has arrived; called often enough that the kernel's queue never overflows.
  void drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0)
        return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_Q_OVERFLOW) {
          std::fprintf(stderr, "inotify queue overflowed\n");
          std::exit(1);
        }
        count_ += event->len > 0 && std::string_view(event->name) == "state.json";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  [[nodiscard]] std::uint64_t count() const { return count_; }

 private:
  int fd_;
  std::uint64_t count_ = 0;
};

double one_save_seconds(AppState& state) {
  constexpr int kSaves = 5;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSaves; ++i) {
    if (!save_state(state)) {
      std::fprintf(stderr, "save_state failed\n");
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kSaves;
}

bool all_completed(AppState& state, std::uint64_t files) {
  const auto data = state.state.read();
  std::uint64_t done = 0;
  for (const auto& t : data->uploads) {
    if (t.status == TaskStatus::failed) {
      std::fprintf(stderr, "upload failed: %s\n", t.error_message.value_or("").c_str());
      std::exit(1);
    }
    done += t.status == TaskStatus::completed;
  }
  return done == files && data->running_uploads.empty();
}

Timings one_run(const fs::path& folder, std::uint64_t files) {
  testing::TestApp app;
  fake::FakeDrive drive;
  fake::FakeDriveUploads uploads(drive);
  app.state().http = *net::HttpClient::create();
  drive.point(app.state());
  drive.accept_bearer(std::string(kToken));
  drive.api().set_recorded_body_limit(1024);
  {
    auto data = app.state().state.write();
    data->tokens = GoogleTokens{.access_token = std::string(kToken), .token_type = "Bearer"};
    data->user = GoogleUser{"1", "bench@example.com", "Bench", std::nullopt, "oauth"};
  }
  SaveCounter saves(app.state_file().parent_path());
  auto wake = std::make_shared<WakeChannel>();
  app.handle().register_wake_senders(std::make_shared<WakeChannel>(), wake);
  std::thread scheduler([handle = app.handle(), wake] { run_upload_scheduler(handle, wake); });

  const std::string payload =
      nlohmann::json{{"path", folder.string()}, {"targetMode", "root"}}.dump();
  const auto start = std::chrono::steady_clock::now();
  const auto seconds_since_start = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const auto answer = invoke_command(app.handle(), "create_upload_tasks", payload);
  Timings timings{.appended = seconds_since_start()};
  if (!answer || app.state().state.read()->uploads.size() != files) {
    std::fprintf(stderr, "create_upload_tasks failed: %s\n",
                 answer ? "wrong task count" : answer.error().c_str());
    std::exit(1);
  }
  // Polled: the walk of the list starts only once the fake took a request per file, so that the
  // poll's own read locks stay out of the engine's way.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    saves.drain();
    if (drive.api().request_count() >= files && all_completed(app.state(), files))
      break;
  }
  timings.completed = seconds_since_start();
  wake->close();
  scheduler.join();
  // The last transfer tasks may still be saving; each holds the shared client until it returns.
  while (app.state().http.use_count() > 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  saves.drain();
  timings.saves = saves.count();
  timings.save_seconds = one_save_seconds(app.state());
  return timings;
}

// The fastest of the runs, and the first run's time to the last completion, whose files were
// written just before it (every later run finds them at rest).
Timings fastest(std::uint64_t files, std::uint64_t per_folder, int runs, double& fresh_completed) {
  testing::TempFolder work;
  const fs::path folder = work.path() / "Upload";
  make_folder(folder, files, per_folder);
  Timings best{.appended = 1e9, .completed = 1e9};
  for (int i = 0; i < runs; ++i) {
    const Timings run = one_run(folder, files);
    if (i == 0)
      fresh_completed = run.completed;
    best.appended = std::min(best.appended, run.appended);
    if (run.completed < best.completed) {
      best.completed = run.completed;
      best.saves = run.saves;
      best.save_seconds = run.save_seconds;
    }
  }
  return best;
}

std::uint64_t arg_or(int argc, char** argv, int index, std::uint64_t fallback) {
  return argc > index ? std::strtoull(argv[index], nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t files = arg_or(argc, argv, 1, 10000);
  const std::uint64_t per_folder = std::max<std::uint64_t>(1, arg_or(argc, argv, 2, 100));
  const int runs = static_cast<int>(std::max<std::uint64_t>(1, arg_or(argc, argv, 3, 3)));
  double small_fresh = 0, big_fresh = 0;
  const Timings small = fastest(files / 10, per_folder, runs, small_fresh);
  const Timings big = fastest(files, per_folder, runs, big_fresh);
  std::printf(
      "create_upload_tasks on a folder of small files (%llu per subfolder, fastest of %d)\n",
      static_cast<unsigned long long>(per_folder), runs);
  for (const auto& [n, t] : {std::pair{files / 10, small}, std::pair{files, big}}) {
    std::printf("  %6llu files: appended %8.3f s  completed %8.3f s  %9.0f files/s\n",
                static_cast<unsigned long long>(n), t.appended, t.completed,
                static_cast<double>(n) / t.completed);
    const double in_saves = static_cast<double>(t.saves) * t.save_seconds;
    std::printf(
        "                 %llu saves of the state file, %.3f ms each with the full list: "
        "about %.2f s of saving, %.0f%% of the run's wall time\n",
        static_cast<unsigned long long>(t.saves), t.save_seconds * 1e3, in_saves,
        100 * in_saves / t.completed);
  }
  std::printf(
      "  files written just before the first run: completed %.3f s (%llu files), "
      "%.3f s (%llu files)\n",
      small_fresh, static_cast<unsigned long long>(files / 10), big_fresh,
      static_cast<unsigned long long>(files));
  std::printf("  time ratio 10x files, to the last task appended:  %.2f (goal <= 15)\n",
              big.appended / small.appended);
  std::printf("  time ratio 10x files, to the last task completed: %.2f (goal <= 15)\n",
              big.completed / small.completed);
  return 0;
}
