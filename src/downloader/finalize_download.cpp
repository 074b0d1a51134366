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

std::expected<void, int> place_without_replacing(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0)
    return {};
  if (!is_unsupported(errno))
    return std::unexpected(errno);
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
  const auto already_there = [&] {
    return std::unexpected(fmt::format("A file already exists at {}", destination));
  };
  if (!is_same_file(partial_path, destination)) {
    const auto exists = path_exists(destination);
    if (!exists)
      return std::unexpected(exists.error());
    if (*exists)
      return already_there();
    if (auto placed = place_without_replacing(partial_path, destination); !placed) {
      if (placed.error() == EEXIST)
        return already_there();
      return std::unexpected(
          fmt::format("Could not finalize download: {}", std::strerror(placed.error())));
    }
  }
  task->total_bytes = final_size;
  return {};
}

void release_finished_partial(const std::string& destination, const std::string& task_id) {
  const auto partial = partial_download_path(destination, task_id);
  if (!partial || !is_same_file(*partial, destination))
    return;
  if (::unlink(partial->c_str()) != 0 && errno != ENOENT)
    std::fprintf(stderr, "Could not remove partial download %s: %s\n", partial->c_str(),
                 std::strerror(errno));
}

}  // namespace vantoria
