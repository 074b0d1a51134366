#include "downloader/finalize_download.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "downloader/partial_files.h"

namespace vantoria {

namespace {

// Errors that mean "this file system cannot do that", as opposed to "the target exists" or a
// real I/O failure.
bool is_unsupported(int error) {
  return error == EPERM || error == EINVAL || error == ENOSYS || error == ENOTSUP ||
         error == EOPNOTSUPP || error == EXDEV || error == EMLINK;
}

std::unexpected<std::string> already_there(const std::string& destination) {
  return std::unexpected(fmt::format("A file already exists at {}", destination));
}

}  // namespace

std::expected<bool, std::string> path_exists(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0)
    return true;
  if (errno == ENOENT)
    return false;
  return std::unexpected(std::string(std::strerror(errno)));
}

bool is_same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
         S_ISREG(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::expected<void, int> move_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  if (!is_unsupported(errno))
    return std::unexpected(errno);
  if (::rename(from.c_str(), to.c_str()) == 0)
    return {};
  return std::unexpected(errno);
}

std::expected<void, std::string> finalize_download(const AppHandle& app, const std::string& task_id,
                                                   const std::string& partial_path,
                                                   const std::string& destination,
                                                   std::uint64_t final_size) {
  auto data = app.state().state.write();
  const auto task = std::ranges::find(data->downloads, task_id, &DownloadTask::id);
  if (task == data->downloads.end())
    return std::unexpected(std::string("Download was removed"));
  if (!is_same_file(partial_path, destination)) {
    const auto exists = path_exists(destination);
    if (!exists)
      return std::unexpected(exists.error());
    if (*exists)
      return already_there(destination);
    // Where links are refused the move waits for "completed" to be saved.
    if (::link(partial_path.c_str(), destination.c_str()) != 0 && !is_unsupported(errno)) {
      if (errno == EEXIST)
        return already_there(destination);
      return std::unexpected(fmt::format("Could not finalize download: {}", std::strerror(errno)));
    }
  }
  task->total_bytes = final_size;
  return {};
}

bool awaits_move(const std::string& destination, const std::string& task_id) {
  const auto partial = partial_download_path(destination, task_id);
  struct stat info {};
  return partial && ::lstat(partial->c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         !is_same_file(*partial, destination);
}

std::expected<void, std::string> settle_completed_download(const std::string& destination,
                                                           const std::string& task_id,
                                                           WhenBlocked blocked) {
  const auto partial = partial_download_path(destination, task_id);
  struct stat info {};
  if (!partial || ::lstat(partial->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return {};
  if (!is_same_file(*partial, destination)) {
    const auto exists = path_exists(destination);
    if (!exists)
      return std::unexpected(exists.error());
    if (!*exists) {
      const auto moved = move_without_replacing(*partial, destination);
      if (moved)
        return {};
      if (moved.error() != EEXIST)
        return std::unexpected(
            fmt::format("Could not finalize download: {}", std::strerror(moved.error())));
    }
    if (blocked == WhenBlocked::keep_partial)
      return already_there(destination);
  }
  if (::unlink(partial->c_str()) != 0 && errno != ENOENT)
    return std::unexpected(
        fmt::format("Could not remove partial download {}: {}", *partial, std::strerror(errno)));
  return {};
}

}  // namespace vantoria
