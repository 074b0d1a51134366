#include "uploader/upload_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/link_free_open.h"
#include "uploader/local_file_version.h"

namespace vantoria {

UploadSource::UploadSource(UniqueFd fd, std::string resolved, const struct stat& info)
    : fd_(std::move(fd)),
      resolved_(std::move(resolved)),
      owner_(info.st_uid),
      device_(info.st_dev),
      inode_(info.st_ino) {}

std::expected<UploadSource, std::string> UploadSource::open(const std::string& path) {
  auto fd = open_for_reading(path);
  if (!fd)
    return std::unexpected(fd.error());
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  auto resolved = resolved_path_of(fd->get());
  if (!resolved) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr)
      return std::unexpected(std::string(std::strerror(errno)));
    resolved = buffer;
  }
  return UploadSource(std::move(*fd), std::move(*resolved), info);
}

bool UploadSource::path_moved_on() const {
  struct stat info {};
  if (::fstatat(AT_FDCWD, resolved_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return true;
  return info.st_dev != device_ || info.st_ino != inode_;
}

std::expected<void, ReopenError> UploadSource::reopen() {
  auto fd = open_without_links(resolved_);
  if (!fd) {
    if (fd.error() == ELOOP)
      return std::unexpected(ReopenError{std::string(kReplacedByLink)});
    if (fd.error() == ENOENT)
      return std::unexpected(
          ReopenError{fmt::format("Failed to open file: {}", std::strerror(fd.error())), true});
    return std::unexpected(
        ReopenError{fmt::format("Failed to open file: {}", std::strerror(fd.error()))});
  }
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) {
    return std::unexpected(
        ReopenError{fmt::format("Failed to read file metadata: {}", std::strerror(errno))});
  }
  if (!S_ISREG(info.st_mode))
    return std::unexpected(ReopenError{std::string(kFileChanged)});
  if (info.st_uid != owner_)
    return std::unexpected(ReopenError{std::string(kReplacedByOtherOwner)});
  fd_ = std::move(*fd);
  device_ = info.st_dev;
  inode_ = info.st_ino;
  return {};
}

}  // namespace vantoria
