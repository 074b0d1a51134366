#pragma once
// A real file system of the kind users plug in, made in a small image file and mounted through its
// FUSE driver for the length of a test: NTFS through ntfs-3g and exFAT through exfat-fuse, as a
// desktop or an fstab line mounts them. There every file reads 0777 and a chmod changes nothing;
// exFAT takes no hard links, no symbolic links and no rename flags, NTFS takes links but no rename
// flags. Neither keeps owners: every file shows the one owner of the mount (root, or the uid= it
// was given), except NTFS mounted with `permissions`, which keeps owners and modes as a local disk
// does. Mounting needs root and /dev/fuse; where it is refused, `skip_reason` says why.
//
// A drive can be taken away and plugged in again, as a user does, and the kernel can be made to
// forget the files it read (as it does under memory pressure): exFAT then numbers a file anew,
// and a drive that comes back after another was plugged in has another device number.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace vantoria::testing {

enum class DriveFormat {
  ntfs,             // ntfs-3g's defaults
  exfat,            // exfat-fuse's defaults: every file 0777
  exfat_umask_022,  // exfat-fuse with umask=022: modes 0755, nothing else changes
  // Every file shows kOtherOwner, as a mount made for another user (or root's for a user) shows it.
  ntfs_other_owner,
  exfat_other_owner,
  ntfs_permissions,  // ntfs-3g with permissions: owners and modes are kept, chown works
  // ext4 in a loop-mounted image made with few inodes, so that a test can use them all up while
  // space is left; owners and modes are kept as on any local disk.
  ext4_few_inodes,
};

// A user that is not the one running the tests (who are root, to mount).
inline constexpr uid_t kOtherOwner = 12345;

[[nodiscard]] const char* drive_format_name(DriveFormat format);

class MountedDrive {
 public:
  explicit MountedDrive(DriveFormat format);
  ~MountedDrive();
  MountedDrive(const MountedDrive&) = delete;
  MountedDrive& operator=(const MountedDrive&) = delete;

  // Why the drive could not be mounted; nullopt when it is.
  [[nodiscard]] const std::optional<std::string>& skip_reason() const { return skip_reason_; }
  [[nodiscard]] const std::filesystem::path& path() const { return mount_point_; }
  // A new empty folder on the drive; the one made before it goes, so that one small drive serves
  // many runs.
  [[nodiscard]] std::filesystem::path fresh_folder();

  // Unmounts the drive, leaving its mount point an empty folder; the error when it could not.
  [[nodiscard]] std::optional<std::string> unmount();
  // Mounts it again where it was.
  [[nodiscard]] std::optional<std::string> mount_again();
  // Unmounts it, plugs in another drive that takes its device number, and mounts it again: its
  // device number is then another.
  [[nodiscard]] std::optional<std::string> remount_as_another_device();
  // Makes the kernel forget every file it is not using (drop_caches), as memory pressure does. It
  // acts on every drive of the machine: a test that calls it holds the ctest lock "kernel_caches".
  [[nodiscard]] static std::optional<std::string> forget_cached_files();

 private:
  [[nodiscard]] std::optional<std::string> attach_and_mount();
  // Runs a shell command with a deadline; its output when it failed.
  std::optional<std::string> run(const std::string& command);

  TempFolder folder_;
  std::filesystem::path image_;
  std::filesystem::path mount_point_;
  bool ntfs_ = false;
  bool ext4_ = false;
  std::string options_;
  std::string loop_device_;
  bool mounted_ = false;
  // What took the drive's device numbers while it was away: loop devices and mounts.
  std::vector<std::string> spare_loops_;
  std::vector<std::filesystem::path> spare_mounts_;
  int folders_ = 0;
  std::optional<std::string> skip_reason_;
};

}  // namespace vantoria::testing
