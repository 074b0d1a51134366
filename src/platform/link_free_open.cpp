/*
 * Asks the kernel for the path of an open descriptor, and opens an absolute path again one name at
 * a time. Each name is looked up in the descriptor of the folder before it with O_NOFOLLOW, which
 * alone would guard only the last name of a whole path. A resolved path holds no "." or "..", so
 * the walk refuses them instead of interpreting them.
 */
#include "platform/link_free_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

namespace vantoria {

std::optional<std::string> resolved_path_of(int fd) {
  const std::string link = fmt::format("/proc/self/fd/{}", fd);
  std::string path(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
  // readlink cuts a long path without an error, so a result that fills the whole buffer is taken
  // as cut.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
    return std::nullopt;
  path.resize(static_cast<std::size_t>(n));
  // A pipe or socket shows a name such as "pipe:[123]", with no leading slash, and has no path to
  // give.
  if (path.front() != '/' || path.ends_with(" (deleted)"))
    return std::nullopt;
  return path;
}

std::expected<UniqueFd, int> open_without_links(const std::string& absolute_path) {
  if (absolute_path.empty() || absolute_path.front() != '/')
    return std::unexpected(EINVAL);
  // Folders are only entered (O_PATH): one the user may enter but not list is no obstacle.
  UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0)
    return std::unexpected(errno);
  std::string_view rest(absolute_path);
  for (;;) {
    // Several slashes count as one. A slash at the end leaves an empty name, so "/a/b/" ends in
    // EINVAL once a and b are entered.
    while (!rest.empty() && rest.front() == '/')
      rest.remove_prefix(1);
    const std::size_t end = rest.find('/');
    const std::string name(rest.substr(0, end));
    if (name.empty() || name == "." || name == "..")
      return std::unexpected(EINVAL);
    const bool last = end == std::string_view::npos;
    const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                           : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::openat(folder.get(), name.c_str(), flags);
    if (fd < 0) {
      // A link where a folder was fails O_DIRECTORY first: it is told as a link all the same.
      const int error = errno;
      struct stat info {};
      if (error == ENOTDIR &&
          ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode))
        return std::unexpected(ELOOP);
      return std::unexpected(error);
    }
    if (last)
      return UniqueFd(fd);
    folder = UniqueFd(fd);
    // Drops the name just entered and keeps its slash for the next turn: "a/b" becomes "/b".
    rest.remove_prefix(end);
  }
}

}  // namespace vantoria
