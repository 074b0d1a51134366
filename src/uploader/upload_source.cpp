#include "uploader/upload_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/file_owner.h"
#include "platform/link_free_open.h"
#include "uploader/local_file_version.h"

namespace vantoria {

namespace {

// The path, links resolved, by which `fd` was opened from `path`.
std::expected<std::string, int> resolved_path(int fd, const std::string& path) {
  if (auto resolved = resolved_path_of(fd))
    return std::move(*resolved);
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr)
    return std::unexpected(errno);
  return std::string(buffer);
}

// A failed open of a resolved path: a link on it is a refusal, anything else the system's words;
// ENOENT may be a save between its steps.
ReopenError failed_link_free_open(int error) {
  if (error == ELOOP)
    return ReopenError{std::string(kReplacedByLink)};
  return ReopenError{fmt::format("Failed to open file: {}", std::strerror(error)), error == ENOENT};
}

// What a link-free open found, checked against the owner expected there when `owner_counts`.
std::expected<struct stat, std::string> checked_look(int fd, uid_t owner, bool owner_counts) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return std::unexpected(fmt::format("Failed to read file metadata: {}", std::strerror(errno)));
  if (!S_ISREG(info.st_mode))
    return std::unexpected(std::string(kFileChanged));
  if (owner_counts && info.st_uid != owner)
    return std::unexpected(std::string(kReplacedByOtherOwner));
  return info;
}

}  // namespace

std::expected<PathTarget, int> look_up_queued_path(const std::string& path) {
  // O_PATH: a file the user cannot read yet, or a pipe, is looked at without being opened.
  const UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() < 0)
    return std::unexpected(errno);
  PathTarget target;
  if (::fstat(fd.get(), &target.info) != 0)
    return std::unexpected(errno);
  auto resolved = resolved_path(fd.get(), path);
  if (!resolved)
    return std::unexpected(resolved.error());
  target.resolved_path = std::move(*resolved);
  return target;
}

QueuedFile queued_file_of(const PathTarget& target) {
  return QueuedFile{target.resolved_path, target.info.st_uid};
}

QueuedFile queued_file_in(const PathTarget& folder, std::string_view below, uid_t owner) {
  while (below.starts_with('/'))
    below.remove_prefix(1);
  std::string path = folder.resolved_path;
  if (!path.ends_with('/'))
    path += '/';
  path += below;
  return QueuedFile{std::move(path), owner};
}

UploadSource::UploadSource(UniqueFd fd, std::string resolved, const struct stat& info)
    : fd_(std::move(fd)),
      resolved_(std::move(resolved)),
      owner_(info.st_uid),
      device_(info.st_dev),
      inode_(info.st_ino) {}

std::expected<UploadSource, SourceOpenError> UploadSource::open(
    const std::string& path, const std::optional<QueuedFile>& queued) {
  if (!queued) {
    auto fd = open_for_reading(path);
    if (!fd)
      return std::unexpected(SourceOpenError{fd.error()});
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0)
      return std::unexpected(SourceOpenError{std::strerror(errno)});
    auto resolved = resolved_path(fd->get(), path);
    if (!resolved)
      return std::unexpected(SourceOpenError{std::strerror(resolved.error())});
    return UploadSource(std::move(*fd), std::move(*resolved), info);
  }
  auto fd = open_without_links(queued->resolved_path);
  if (!fd) {
    if (fd.error() == ELOOP)
      return std::unexpected(SourceOpenError{std::string(kReplacedByLink), true});
    return std::unexpected(SourceOpenError{std::strerror(fd.error())});
  }
  // Where every file may show the one owner of the drive's mount, a re-plug may show another for
  // all of them: the owner then tells nothing.
  const auto one_owner = may_show_one_owner(fd->get());
  if (!one_owner)
    return std::unexpected(SourceOpenError{std::strerror(one_owner.error())});
  auto info = checked_look(fd->get(), queued->owner, !*one_owner);
  if (!info)
    return std::unexpected(SourceOpenError{std::move(info.error()), true});
  return UploadSource(std::move(*fd), queued->resolved_path, *info);
}

bool UploadSource::path_moved_on() const {
  struct stat info {};
  if (::fstatat(AT_FDCWD, resolved_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return true;
  return info.st_dev != device_ || info.st_ino != inode_;
}

std::expected<void, ReopenError> UploadSource::reopen() {
  auto fd = open_without_links(resolved_);
  if (!fd)
    return std::unexpected(failed_link_free_open(fd.error()));
  auto info = checked_look(fd->get(), owner_, true);
  if (!info)
    return std::unexpected(ReopenError{std::move(info.error())});
  fd_ = std::move(*fd);
  device_ = info->st_dev;
  inode_ = info->st_ino;
  return {};
}

}  // namespace vantoria
