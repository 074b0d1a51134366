#include "downloader/move_without_replacing.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace vantoria {

namespace {

bool is_same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A new empty file at `to`; still that file when this returns.
std::expected<void, int> claim_with_empty_file(int folder, const std::string& to) {
  const int claim =
      ::openat(folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (claim < 0)
    return std::unexpected(errno);
  struct stat claimed {};
  const bool described = ::fstat(claim, &claimed) == 0;
  ::close(claim);
  struct stat now {};
  if (!described || ::fstatat(folder, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !is_same_entry(now, claimed) || now.st_size != 0)
    return std::unexpected(EEXIST);
  return {};
}

std::expected<void, int> claim(int folder, const std::string& from, const std::string& to) {
  if (::symlinkat(from.c_str(), folder, to.c_str()) == 0) {
    if (!is_claim_of(folder, to, from))
      return std::unexpected(EEXIST);
    return {};
  }
  if (errno == EEXIST || !is_refused_by_file_system(errno))
    return std::unexpected(errno);
  return claim_with_empty_file(folder, to);
}

}  // namespace

bool is_refused_by_file_system(int error) {
  return error == EPERM || error == EINVAL || error == ENOSYS || error == ENOTSUP ||
         error == EOPNOTSUPP || error == EXDEV || error == EMLINK;
}

bool is_claim_of(int folder, const std::string& name, const std::string& from) {
  std::vector<char> target(from.size() + 1);
  const ssize_t size = ::readlinkat(folder, name.c_str(), target.data(), target.size());
  return size >= 0 && std::string_view(target.data(), static_cast<std::size_t>(size)) == from;
}

std::expected<void, int> move_without_replacing(int folder, const std::string& from,
                                                const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  if (!is_refused_by_file_system(errno))
    return std::unexpected(errno);
  if (auto claimed = claim(folder, from, to); !claimed)
    return claimed;
  if (::renameat(folder, from.c_str(), folder, to.c_str()) == 0)
    return {};
  const int error = errno;
  ::unlinkat(folder, to.c_str(), 0);
  return std::unexpected(error);
}

}  // namespace vantoria
