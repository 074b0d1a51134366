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

// Without a claim: the name is found free right before the rename.
std::expected<void, int> rename_onto_free_name(int folder, const std::string& from,
                                               const std::string& to) {
  struct stat taken {};
  if (::fstatat(folder, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
    return std::unexpected(EEXIST);
  if (errno != ENOENT)
    return std::unexpected(errno);
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0)
    return std::unexpected(errno);
  return {};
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
  if (::symlinkat(from.c_str(), folder, to.c_str()) != 0) {
    if (errno == EEXIST || !is_refused_by_file_system(errno))
      return std::unexpected(errno);
    // Nothing such a file system holds would tell a claim from the user's own file after a
    // crash, and a claim taken for the user's would block its own task for ever.
    return rename_onto_free_name(folder, from, to);
  }
  if (!is_claim_of(folder, to, from))
    return std::unexpected(EEXIST);
  if (::renameat(folder, from.c_str(), folder, to.c_str()) == 0)
    return {};
  const int error = errno;
  ::unlinkat(folder, to.c_str(), 0);
  return std::unexpected(error);
}

}  // namespace vantoria
