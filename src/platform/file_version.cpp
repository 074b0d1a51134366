#include "platform/file_version.h"

#include <sys/statfs.h>

#include <cerrno>
#include <cstring>

namespace vantoria {

namespace {

// The file systems that number files as they are read in (see linux/magic.h).
constexpr long kFuse = 0x65735546;
constexpr long kMsdos = 0x4d44;  // FAT, VFAT
constexpr long kExfat = 0x2011BAB0;
constexpr long kSmb = 0x517B;
constexpr long kCifs = 0xFF534D42;
constexpr long kSmb2 = 0xFE534D42;

}  // namespace

bool keeps_inode_numbers(int fd) {
  struct statfs drive {};
  if (::fstatfs(fd, &drive) != 0)
    return true;
  switch (static_cast<long>(drive.f_type)) {
    case kFuse:
    case kMsdos:
    case kExfat:
    case kSmb:
    case kCifs:
    case kSmb2:
      return false;
    default:
      return true;
  }
}

FileVersion version_from(const struct stat& info, bool inode_numbers_kept, ChangeTime change_time) {
  FileVersion version{static_cast<std::uint64_t>(info.st_size),
                      static_cast<std::int64_t>(info.st_mtim.tv_sec),
                      static_cast<std::uint64_t>(info.st_mtim.tv_nsec),
                      inode_numbers_kept ? static_cast<std::uint64_t>(info.st_ino) : 0};
  if (change_time == ChangeTime::watched) {
    version.changed_seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
    version.changed_nanoseconds = static_cast<std::uint64_t>(info.st_ctim.tv_nsec);
  }
  return version;
}

std::expected<FileVersion, std::string> version_of_open_file(int fd, ChangeTime change_time) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return version_from(info, keeps_inode_numbers(fd), change_time);
}

}  // namespace vantoria
