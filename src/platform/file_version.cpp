/*
 * Names the file system behind an open file by its fstatfs type number and decides from it which
 * stat fields can be compared between two looks. The drive questions share one lookup and one list
 * of types, and each chooses its own answer for a drive that cannot be named. A version puts 0 in
 * the fields left out, so plain equality holds only between versions built with the same choices.
 */
#include "platform/file_version.h"

#include <sys/statfs.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace vantoria {

namespace {

// File system types (see linux/magic.h).
constexpr long kFuse = 0x65735546;
constexpr long kMsdos = 0x4d44;  // FAT, VFAT
constexpr long kExfat = 0x2011BAB0;
constexpr long kSmb = 0x517B;
constexpr long kCifs = 0xFF534D42;
constexpr long kSmb2 = 0xFE534D42;
constexpr long kNfs = 0x6969;

std::optional<long> drive_type(int fd) {
  struct statfs drive {};
  if (::fstatfs(fd, &drive) != 0)
    return std::nullopt;
  return static_cast<long>(drive.f_type);
}

// FUSE drives, FAT and network shares: they number a file as it is read in, and show no change
// time of their own.
bool numbers_files_anew(long type) {
  switch (type) {
    case kFuse:
    case kMsdos:
    case kExfat:
    case kSmb:
    case kCifs:
    case kSmb2:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool keeps_inode_numbers(int fd) {
  const auto type = drive_type(fd);
  return !type || !numbers_files_anew(*type);
}

bool keeps_change_time(int fd) {
  const auto type = drive_type(fd);
  // NFS is ruled out by itself because it is not in the shared list: its inode numbers still
  // count, its change time does not.
  return type && !numbers_files_anew(*type) && *type != kNfs;
}

std::chrono::nanoseconds change_time_tick() {
  timespec tick{};
  // The coarse clock moves once per kernel timer tick, so at 250 ticks a second this gives 4 ms.
  // The fallback of 10 ms is the tick at 100 a second.
  if (::clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0)
    return std::chrono::milliseconds(10);
  return std::chrono::seconds(tick.tv_sec) + std::chrono::nanoseconds(tick.tv_nsec);
}

std::chrono::nanoseconds modification_time_grain(int fd) {
  const auto type = drive_type(fd);
  // FAT and exFAT have to be tested before the shared list, which holds both and would give them
  // one second.
  if (type && *type == kMsdos)
    return std::chrono::seconds(2);
  if (type && *type == kExfat)
    return std::chrono::milliseconds(10);
  if (!type || numbers_files_anew(*type) || *type == kNfs)
    return std::chrono::seconds(1);
  return change_time_tick();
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
