/*
 * Opens folders as descriptors, either from a whole path that the system resolves or name by name
 * from a folder already open. The walk looks each name up relative to the descriptor of the folder
 * before it, so a folder renamed or replaced higher up after it was entered cannot redirect the
 * rest. The path text built alongside goes only into errors.
 */
#include "platform/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace vantoria {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string joined(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/')
    out += '/';
  out += name;
  return out;
}

// The open of a link with O_NOFOLLOW | O_DIRECTORY fails with ENOTDIR, as for a file.
bool is_link(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

std::expected<FolderFd, FolderError> open_folder(const std::string& path, bool create) {
  const std::string usable = path.empty() ? std::string(".") : path;
  if (create) {
    // With an error code given, a failure is reported here instead of thrown, and a folder that
    // already exists is no failure.
    std::error_code ec;
    std::filesystem::create_directories(usable, ec);
    if (ec)
      return std::unexpected(FolderError{path, ec.value()});
  }
  const int fd = ::open(usable.c_str(), kFolderFlags);
  if (fd < 0)
    return std::unexpected(FolderError{path, errno});
  return FolderFd(fd);
}

std::expected<FolderFd, FolderError> enter_folders_without_links(FolderFd start,
                                                                 std::string_view start_path,
                                                                 std::span<const std::string> names,
                                                                 bool create) {
  FolderFd folder = std::move(start);
  std::string path(start_path);
  for (const auto& name : names) {
    path = joined(path, name);
    // mkdirat never follows a link at the name: one there is EEXIST, and the open refuses it.
    if (create && ::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
      return std::unexpected(FolderError{path, errno});
    // O_NOFOLLOW guards only the last component of what it is given, so each entry of names has to
    // be a single name without a slash.
    const int fd = ::openat(folder.get(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) {
      // Saved before is_link, whose fstatat may overwrite errno.
      const int error = errno;
      return std::unexpected(FolderError{path, is_link(folder.get(), name) ? ELOOP : error});
    }
    folder = FolderFd(fd);
  }
  // With no names at all, this is the start folder itself.
  return folder;
}

}  // namespace vantoria
