#include "platform/file_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/random_id.h"

namespace vantoria {

namespace {

std::unexpected<std::string> system_error(int error) {
  return std::unexpected(std::string(std::strerror(error)));
}

// The folder that holds `name`, as a name relative to `folder`.
std::string folder_of(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
}

int create_exclusively(int folder, const std::string& name) {
  return ::openat(folder, name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
}

// What a probe that a kill cut off leaves: an empty file with one name.
bool is_probe_left(int folder, const std::string& name) {
  struct stat left {};
  return ::fstatat(folder, name.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(left.st_mode) && left.st_size == 0 && left.st_nlink == 1;
}

// A probe file made in a folder: its descriptor, or the error that kept it from being made, and
// the name it was made at (empty: unnamed).
struct Probe {
  int fd = -1;
  int error = 0;
  std::string name;
};

// At `name` + ".owner", so that the next probe finds and removes what a kill left there; whatever
// else holds that name sends the probe to a fresh random name instead, which nothing can hold.
// ntfs-3g on a full drive, once a creation failed there, answers EEXIST for every new name,
// though nothing is there: EEXIST for the fresh name is that full drive.
Probe named_probe(int folder, const std::string& name) {
  Probe probe{-1, 0, name + ".owner"};
  const auto create = [&] {
    probe.fd = create_exclusively(folder, probe.name);
    probe.error = probe.fd < 0 ? errno : 0;
  };
  create();
  if (probe.error == EEXIST && is_probe_left(folder, probe.name) &&
      ::unlinkat(folder, probe.name.c_str(), 0) == 0)
    create();
  if (probe.error == EEXIST) {
    probe.name = name + "." + new_uuid_v4() + ".owner";
    create();
    if (probe.error == EEXIST)
      probe.error = ENOSPC;
  }
  return probe;
}

// The owner a file made in the folder now shows, or the error that kept it from being made.
std::expected<uid_t, int> owner_of_a_new_file(int folder, const std::string& name) {
  // Unnamed where the file system allows it: no name to be held, nothing a kill can leave.
  Probe probe{::openat(folder, folder_of(name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600),
              errno, ""};
  if (probe.fd < 0 && (probe.error == EOPNOTSUPP || probe.error == EISDIR))
    probe = named_probe(folder, name);
  if (probe.fd < 0)
    return std::unexpected(probe.error);
  struct stat made {};
  const int unknown = ::fstat(probe.fd, &made) == 0 ? 0 : errno;
  ::close(probe.fd);
  if (!probe.name.empty())
    ::unlinkat(folder, probe.name.c_str(), 0);
  if (unknown != 0)
    return std::unexpected(unknown);
  return made.st_uid;
}

}  // namespace

std::expected<bool, std::string> belongs_to_another_user(int folder, const std::string& name,
                                                         const struct stat& file) {
  if (file.st_uid == ::geteuid())
    return false;
  const auto shown = owner_of_a_new_file(folder, name);
  if (shown)
    return *shown != file.st_uid;
  if (shown.error() != ENOSPC && shown.error() != EDQUOT)
    return system_error(shown.error());
  // A full drive, where the user removing a download must get its space back. A file and its
  // folder showing two owners: the drive keeps owners, and the file is another's. One owner for
  // both: a drive that keeps none, or a folder of that owner, who holds every name in it anyway.
  struct stat holder {};
  if (::fstatat(folder, folder_of(name).c_str(), &holder, 0) != 0)
    return system_error(errno);
  return holder.st_uid != file.st_uid || holder.st_gid != file.st_gid;
}

}  // namespace vantoria
