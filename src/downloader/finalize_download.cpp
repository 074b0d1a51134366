#include "downloader/finalize_download.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vantoria {

std::expected<bool, std::string> path_exists(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0)
    return true;
  if (errno == ENOENT)
    return false;
  return std::unexpected(std::string(std::strerror(errno)));
}

bool move_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return false;
  // No RENAME_NOREPLACE on this file system: link() refuses an existing target just as well.
  if (::link(from.c_str(), to.c_str()) != 0)
    return false;
  ::unlink(from.c_str());
  return true;
}

std::expected<void, std::string> finalize_download(const AppHandle& app, const std::string& task_id,
                                                   const std::string& partial_path,
                                                   const std::string& destination,
                                                   std::uint64_t final_size) {
  auto data = app.state().state.write();
  const auto task = std::ranges::find(data->downloads, task_id, &DownloadTask::id);
  if (task == data->downloads.end())
    return std::unexpected(std::string("Download was removed"));
  const auto exists = path_exists(destination);
  if (!exists)
    return std::unexpected(exists.error());
  const auto already_there = [&] {
    return std::unexpected(fmt::format("A file already exists at {}", destination));
  };
  if (*exists)
    return already_there();
  if (!move_without_replacing(partial_path, destination)) {
    if (errno == EEXIST)
      return already_there();
    return std::unexpected(fmt::format("Could not finalize download: {}", std::strerror(errno)));
  }
  task->total_bytes = final_size;
  return {};
}

}  // namespace vantoria
