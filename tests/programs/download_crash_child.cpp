// Downloads one file with the real engine and its state file, as the application would, and exits
// once the task is completed, its partial file released and "completed" saved. Started (and killed
// at random moments) by the download reliability test: after a restart it finds its task paused, as
// the user would, and starts it again; a failed attempt (a dropped connection) is started again
// too, a bounded number of times: a task that keeps failing ends the program with its error.
//
// After its start-up, and whenever it looks while it runs, a task that reads "completed" must have
// the whole file at its name: the program ends with status 4 where it finds it missing, short or a
// link.
//
// Arguments: state folder, Drive file id, destination path. The Drive hosts come from the
// VANTORIA_*_URL variables. Two more variables stand in for what a test cannot arrange otherwise:
// - VANTORIA_TEST_REFUSE_LINKS_UNDER=<folder>: a hard link made below the folder fails with EPERM,
//   as on a FAT memory stick;
// - VANTORIA_TEST_REFUSE_RENAME_FLAGS=1: renameat2() with flags fails with EINVAL, as FUSE daemons
//   without rename flags answer;
// - VANTORIA_TEST_REFUSE_SYMBOLIC_LINKS=1: symlinkat() fails with EPERM, as FAT answers;
// - VANTORIA_TEST_EXIT_AFTER_CHANGES=<n>: the program ends with status 86 (as a kill would end it)
//   right after its n-th successful link, symbolic link, rename, unlink or exclusive creation of a
//   file;
// - VANTORIA_TEST_COUNT_CHANGES_UNDER=<folder>: only changes below the folder are counted, so that
//   the n-th is the same in every run: the state file's saves, some on threads of their own at
//   moments the machine's speed decides, are left out when the folder is the download's.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/command_table.h"
#include "core/app_handle.h"
#include "downloader/download_scheduler.h"
#include "downloader/partial_files.h"
#include "downloader/placed_download_recovery.h"
#include "net/http_client.h"
#include "platform/data_protection.h"
#include "state/json_reader.h"
#include "state/json_writer.h"
#include "state/state_loader.h"

using namespace vantoria;

namespace {

const char* const refused_links_under = std::getenv("VANTORIA_TEST_REFUSE_LINKS_UNDER");
const bool refuses_rename_flags = std::getenv("VANTORIA_TEST_REFUSE_RENAME_FLAGS") != nullptr;
const bool refuses_symbolic_links = std::getenv("VANTORIA_TEST_REFUSE_SYMBOLIC_LINKS") != nullptr;
const long exit_after_changes = [] {
  const char* text = std::getenv("VANTORIA_TEST_EXIT_AFTER_CHANGES");
  return text ? std::strtol(text, nullptr, 10) : 0L;
}();
const char* const counted_under = std::getenv("VANTORIA_TEST_COUNT_CHANGES_UNDER");
std::atomic<long> changes{0};

// Whether `name`, relative to the folder open at `folder`, lies below `root`.
bool is_below(int folder, const char* name, const char* root) {
  std::string path = name;
  if (folder != AT_FDCWD && name[0] != '/') {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t size = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (size <= 0)
      return false;
    path = std::string(buffer, static_cast<std::size_t>(size)) + "/" + name;
  }
  return path.starts_with(root);
}

// The result of a system call made through syscall(2) on `name`, relative to `folder`, counted as
// a change when it succeeded.
int counted(long result, bool succeeded, int folder, const char* name) {
  if (succeeded && exit_after_changes > 0 &&
      (!counted_under || is_below(folder, name, counted_under)) &&
      ++changes == exit_after_changes) {
    ::_exit(86);
  }
  return static_cast<int>(result);
}

int counted(long result, int folder, const char* name) {
  return counted(result, result == 0, folder, name);
}

bool is_refused(int folder, const char* name) {
  return refused_links_under && is_below(folder, name, refused_links_under);
}

bool is_in_place_if_completed(const DownloadTask& task) {
  struct stat placed {};
  if (task.status == TaskStatus::completed &&
      (::lstat(task.destination_path.c_str(), &placed) != 0 || !S_ISREG(placed.st_mode) ||
       static_cast<std::uint64_t>(placed.st_size) != task.total_bytes)) {
    std::fprintf(stderr, "the task reads completed without its whole file at %s\n",
                 task.destination_path.c_str());
    return false;
  }
  return true;
}

// Whether the state file on disk already holds "completed" for the one task.
bool is_saved_completed(const std::filesystem::path& state_file) {
  std::ifstream in(state_file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Json saved = parse_json_or_discarded(text);
  return !saved.is_discarded() && saved.contains("downloads") && saved["downloads"].size() == 1 &&
         saved["downloads"][0].value("status", "") == "completed";
}

}  // namespace

// These take the place of the C library's functions for every caller in this program.
// By the new name: the engine links an open file through /proc/self/fd.
extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to,
                      int flags) noexcept {
  if (is_refused(to_dir, to)) {
    errno = EPERM;
    return -1;
  }
  return counted(::syscall(SYS_linkat, from_dir, from, to_dir, to, flags), to_dir, to);
}

extern "C" int link(const char* from, const char* to) noexcept {
  return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

extern "C" int symlinkat(const char* target, int dir, const char* path) noexcept {
  if (refuses_symbolic_links) {
    errno = EPERM;
    return -1;
  }
  return counted(::syscall(SYS_symlinkat, target, dir, path), dir, path);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) noexcept {
  if (flags != 0 && refuses_rename_flags) {
    errno = EINVAL;
    return -1;
  }
  return counted(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags), to_dir, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  return counted(::syscall(SYS_renameat2, from_dir, from, to_dir, to, 0), to_dir, to);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  return counted(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0), AT_FDCWD, to);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, mode_t);
    va_end(rest);
  }
  const long fd = ::syscall(SYS_openat, dir, path, flags, mode);
  return counted(fd, fd >= 0 && (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0, dir, path);
}

extern "C" int unlinkat(int dir, const char* path, int flags) noexcept {
  return counted(::syscall(SYS_unlinkat, dir, path, flags), dir, path);
}

extern "C" int unlink(const char* path) noexcept {
  return counted(::syscall(SYS_unlinkat, AT_FDCWD, path, 0), AT_FDCWD, path);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s STATE_FOLDER FILE_ID DESTINATION\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string file_id = argv[2];
  const std::string destination = argv[3];

  auto state = std::make_shared<AppState>();
  state->http = *net::HttpClient::create();
  state->endpoints = net::Endpoints::from_environment();
  state->state_file_path = [folder]() -> std::optional<std::filesystem::path> {
    return folder / "state.json";
  };
  state->secrets = std::make_shared<SecretProtector>(folder, KeyBackend::key_file_only);
  load_state(*state);
  complete_placed_downloads(*state);
  for (const auto& task : state->state.read()->downloads) {
    if (!is_in_place_if_completed(task))
      return 4;
  }
  const AppHandle app(state, {});
  auto wake = std::make_shared<WakeChannel>();
  app.register_wake_senders(wake, std::make_shared<WakeChannel>());
  app.spawn([app, wake] { run_download_scheduler(app, wake); });

  // Far more than the drops of one run can cause; a task that can't be started shows up here.
  constexpr int kMaxStarts = 200;
  int starts = 0;
  for (;;) {
    std::optional<DownloadTask> task;
    {
      auto data = state->state.read();
      if (!data->downloads.empty())
        task = data->downloads.front();
    }
    if (!task) {
      auto added = invoke_command(
          app, "add_download_task",
          fmt::format(R"({{"fileId":{},"name":"big.bin","destinationPath":{},"totalBytes":0}})",
                      json_quote(file_id), json_quote(destination)));
      if (!added) {
        std::fprintf(stderr, "%s\n", added.error().c_str());
        return 1;
      }
    } else if (task->status == TaskStatus::completed) {
      if (!is_in_place_if_completed(*task))
        std::_Exit(4);
      const auto partial = partial_download_path(task->destination_path, task->id);
      if (partial && !std::filesystem::exists(*partial) &&
          is_saved_completed(folder / "state.json"))
        std::_Exit(0);
    } else if (task->status == TaskStatus::paused || task->status == TaskStatus::failed) {
      if (++starts > kMaxStarts) {
        std::fprintf(stderr, "gave up after %d starts: %s\n", kMaxStarts,
                     task->error_message.value_or("").c_str());
        std::_Exit(3);
      }
      (void)invoke_command(app, "start_download_task",
                           fmt::format(R"({{"taskId":"{}"}})", task->id));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
