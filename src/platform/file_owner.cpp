#include "platform/file_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace vantoria {

namespace {

// The owner a file made in the folder now shows; nullopt when none can be made.
std::optional<uid_t> owner_of_a_new_file(int folder, const std::string& probe) {
  for (int attempt = 0;; ++attempt) {
    const int fd =
        ::openat(folder, probe.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) {
      struct stat made {};
      const bool known = ::fstat(fd, &made) == 0;
      ::close(fd);
      ::unlinkat(folder, probe.c_str(), 0);
      if (!known)
        return std::nullopt;
      return made.st_uid;
    }
    if (errno != EEXIST || attempt > 0)
      return std::nullopt;
    // A probe that a kill left: an empty file at a name only this program uses.
    struct stat left {};
    if (::fstatat(folder, probe.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(left.st_mode) || left.st_size != 0 || ::unlinkat(folder, probe.c_str(), 0) != 0)
      return std::nullopt;
  }
}

}  // namespace

bool belongs_to_another_user(int folder, const std::string& name, const struct stat& file) {
  if (file.st_uid == ::geteuid())
    return false;
  const auto shown = owner_of_a_new_file(folder, name + ".owner");
  return !shown || *shown != file.st_uid;
}

}  // namespace vantoria
