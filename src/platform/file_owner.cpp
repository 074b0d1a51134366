#include "platform/file_owner.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/random_id.h"
#include "platform/unique_fd.h"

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

// The folder that holds `name`, opened to be looked at only.
std::expected<UniqueFd, int> open_holder(int folder, const std::string& name) {
  UniqueFd holder(::openat(folder, folder_of(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (holder.get() < 0)
    return std::unexpected(errno);
  return holder;
}

// Drives whose every file shows whoever made it or was given it; others may show one owner for
// all (FAT, exFAT, NTFS without its permissions option, all through FUSE alike).
std::expected<bool, int> keeps_owners(int holder) {
  struct statfs drive {};
  if (::fstatfs(holder, &drive) != 0)
    return std::unexpected(errno);
  switch (static_cast<unsigned long>(drive.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// Whether the folder and the top folder of its drive show the file's owner and group too, as
// every file of a drive that keeps no owners shows the one owner of its mount. Only whoever owns
// a drive's top folder could make it show theirs where owners are kept.
std::expected<bool, int> drive_shows_one_owner(int holder, const struct stat& file) {
  const auto shows_file_owner = [&](const struct stat& entry) {
    return entry.st_uid == file.st_uid && entry.st_gid == file.st_gid;
  };
  struct stat here {};
  if (::fstat(holder, &here) != 0)
    return std::unexpected(errno);
  if (!shows_file_owner(here))
    return false;
  UniqueFd at(::fcntl(holder, F_DUPFD_CLOEXEC, 0));
  if (at.get() < 0)
    return std::unexpected(errno);
  // Up to the last folder on the same device: the drive's top, or the top of what is mounted.
  for (;;) {
    UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (up.get() < 0 || ::fstat(up.get(), &above) != 0)
      return std::unexpected(errno);
    if (above.st_dev != here.st_dev || above.st_ino == here.st_ino)
      return shows_file_owner(here);
    here = above;
    at = std::move(up);
  }
}

}  // namespace

std::expected<bool, int> may_show_one_owner(int fd) {
  struct statfs drive {};
  if (::fstatfs(fd, &drive) != 0)
    return std::unexpected(errno);
  constexpr unsigned long kNtfs3Magic = 0x7366746e;  // the kernel's own NTFS driver
  constexpr unsigned long kNtfsMagic = 0x5346544e;   // its older read-only one
  switch (static_cast<unsigned long>(drive.f_type)) {
    case FUSE_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case kNtfs3Magic:
    case kNtfsMagic:
      return true;
    default:
      return false;
  }
}

std::expected<bool, std::string> belongs_to_another_user(int folder, const std::string& name,
                                                         const struct stat& file) {
  if (file.st_uid == ::geteuid())
    return false;
  const auto holder = open_holder(folder, name);
  if (!holder)
    return system_error(holder.error());
  const auto kept = keeps_owners(holder->get());
  if (!kept)
    return system_error(kept.error());
  if (*kept)
    return true;
  const auto shown = owner_of_a_new_file(folder, name);
  if (shown)
    return *shown != file.st_uid;
  if (shown.error() != ENOSPC && shown.error() != EDQUOT)
    return system_error(shown.error());
  // A full drive, where the user removing a download must get its space back. Only a drive that
  // shows one owner for every file lets the file's owner pass for the user's there.
  const auto one_owner = drive_shows_one_owner(holder->get(), file);
  if (!one_owner)
    return system_error(one_owner.error());
  return !*one_owner;
}

}  // namespace vantoria
