#pragma once
// What tells whether a file found now is the one looked at before, from what its drive keeps. Size
// and modification time survive everything a drive goes through: a busy spell, a re-plug, a power
// cut. Inode numbers survive only where the file system stores them: FUSE drives (exFAT, NTFS
// through ntfs-3g), the kernel's FAT and exFAT and network shares number a file as it is read in,
// so an untouched file shows another number once the kernel has forgotten it. The device number is
// the kernel's name for a drive while it is mounted, another after a re-plug, so it is never
// compared. The change time is the one field no program can set back, but every write, chmod and
// rename changes it: it is compared only for files the engine reads and never changes itself.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace vantoria {

struct FileVersion {
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::uint64_t modified_nanoseconds = 0;
  // 0 where the drive numbers its files anew.
  std::uint64_t inode = 0;
  // Both 0 where the change time is not watched.
  std::int64_t changed_seconds = 0;
  std::uint64_t changed_nanoseconds = 0;

  // The one rule: two looks saw the same version of one file.
  bool operator==(const FileVersion&) const = default;
};

enum class ChangeTime {
  ignored,  // a file the engine writes, moves or chmods itself (a partial download)
  watched,  // a file the engine only reads (an upload's source)
};

// Whether the file system holding the open file `fd` keeps its inode numbers. True when it
// cannot be told: a look that cannot name the drive changes nothing.
[[nodiscard]] bool keeps_inode_numbers(int fd);

// Whether the drive holding `fd` stamps a change time of its own at every write, from the kernel's
// clock, and shows it at once: local disks and tmpfs do. FUSE drives and network shares do not
// (exfat-fuse shows the modification time, ntfs-3g's times lag behind its writes), nor FAT. False
// when it cannot be told.
[[nodiscard]] bool keeps_change_time(int fd);

// How far apart two change times stamped by such a drive can be and still be one tick of the
// clock that stamps them; a write within that tick of a look may leave the time the look saw.
[[nodiscard]] std::chrono::nanoseconds change_time_tick();

// How far apart two modification times the drive holding `fd` keeps can be and still be one
// time: FAT keeps two seconds, the kernel's exFAT ten milliseconds; a second where it cannot be
// told (FUSE drives, network shares), a tick of the clock elsewhere.
[[nodiscard]] std::chrono::nanoseconds modification_time_grain(int fd);

// The version a look at `info` shows, on a drive that keeps its inode numbers or not.
[[nodiscard]] FileVersion version_from(const struct stat& info, bool inode_numbers_kept,
                                       ChangeTime change_time);

// The version of the open file `fd`; the system's error text when it cannot be asked.
[[nodiscard]] std::expected<FileVersion, std::string> version_of_open_file(int fd,
                                                                           ChangeTime change_time);

}  // namespace vantoria
