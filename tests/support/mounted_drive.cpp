/*
 * Builds a small disk image, mounts it through the chosen driver with shell commands run as root,
 * and takes it all down again at destruction. Steps report failure as an optional text that is
 * empty on success; the constructor keeps such a text as the skip reason. The first mount and
 * later ones share attach_and_mount, which reads the format flags and options set by the
 * constructor. mounted_, loop_device_ and the two spare lists record what the destructor still has
 * to undo.
 */
#include "support/mounted_drive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "support/child_process.h"

namespace vantoria::testing {

namespace {

// Mounting and making an image take well under a second; a busy machine gets far more.
constexpr auto kCommandLimit = std::chrono::minutes(1);
constexpr const char* kImageSize = "160M";

// Makes a path one shell word. A quote inside closes the string, adds an escaped quote and opens
// it again: a'b becomes 'a'\''b'.
std::string quoted(const std::filesystem::path& path) {
  std::string out = "'";
  for (const char c : path.string())
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

const char* drive_format_name(DriveFormat format) {
  switch (format) {
    case DriveFormat::ntfs:
      return "NTFS through ntfs-3g";
    case DriveFormat::exfat:
      return "exFAT through exfat-fuse";
    case DriveFormat::exfat_umask_022:
      return "exFAT through exfat-fuse, umask=022";
    case DriveFormat::ntfs_other_owner:
      return "NTFS through ntfs-3g, uid= of another user";
    case DriveFormat::exfat_other_owner:
      return "exFAT through exfat-fuse, uid= of another user";
    case DriveFormat::ntfs_permissions:
      return "NTFS through ntfs-3g, permissions";
    case DriveFormat::ext4_few_inodes:
      return "ext4 with few inodes";
  }
  return "?";
}

MountedDrive::MountedDrive(DriveFormat format)
    : image_(folder_.path() / "drive.img"), mount_point_(folder_.path() / "drive") {
  // Leaves before anything is created, so the destructor finds nothing to undo.
  if (::geteuid() != 0) {
    skip_reason_ = fmt::format("mounting {} needs root", drive_format_name(format));
    return;
  }
  std::filesystem::create_directory(mount_point_);
  ntfs_ = format == DriveFormat::ntfs || format == DriveFormat::ntfs_other_owner ||
          format == DriveFormat::ntfs_permissions;
  const std::string owner = fmt::format("uid={0},gid={0}", kOtherOwner);
  if (format == DriveFormat::exfat_umask_022)
    options_ = "-o umask=022";
  else if (format == DriveFormat::ntfs_other_owner || format == DriveFormat::exfat_other_owner)
    options_ = "-o " + owner;
  else if (format == DriveFormat::ntfs_permissions)
    options_ = "-o permissions";
  ext4_ = format == DriveFormat::ext4_few_inodes;
  // mkntfs and mkfs.ext4 need -F to accept a plain file instead of a block device. -N 64 asks for
  // just 64 inodes, so a test can run out of them with few files.
  const char* make = ntfs_ ? "mkntfs -F -q -f" : ext4_ ? "mkfs.ext4 -F -q -N 64" : "mkfs.exfat";
  // truncate makes the image sparse, so its full size is not written up front.
  std::optional<std::string> failed = run(
      fmt::format("truncate -s {} {} && {} {}", kImageSize, quoted(image_), make, quoted(image_)));
  if (!failed)
    failed = attach_and_mount();
  if (failed)
    skip_reason_ = fmt::format("could not mount {}: {}", drive_format_name(format), *failed);
}

// The drive is unmounted before its loop device is detached. Results are dropped, so one failed
// command does not keep the later ones from running.
MountedDrive::~MountedDrive() {
  if (mounted_)
    (void)run(fmt::format("umount {}", quoted(mount_point_)));
  // A device still held by the driver is detached once it lets go.
  if (!loop_device_.empty())
    (void)run(fmt::format("losetup -d {}", loop_device_));
  for (const auto& spare : spare_mounts_)
    (void)run(fmt::format("umount {}", quoted(spare)));
  for (const auto& spare : spare_loops_)
    (void)run(fmt::format("losetup -d {}", spare));
}

// Sets mounted_ only once the mount command has succeeded. An exFAT loop device outlives
// unmount(), so mount_again() brings the drive back under the same device number; an empty
// loop_device_ makes this attach a new one.
std::optional<std::string> MountedDrive::attach_and_mount() {
  const auto point = quoted(mount_point_);
  if (ext4_) {
    if (auto failed = run(fmt::format("mount -o loop {} {}", quoted(image_), point)))
      return failed;
    mounted_ = true;
    return std::nullopt;
  }
  if (ntfs_) {
    if (auto failed = run(fmt::format("ntfs-3g {} {} {}", options_, quoted(image_), point)))
      return failed;
    mounted_ = true;
    return std::nullopt;
  }
  // exfat-fuse mounts block devices only; the loop device's number is the drive's.
  if (loop_device_.empty()) {
    const auto loop = quoted(folder_.path() / "loop");
    // losetup prints the device it chose, such as /dev/loop3, and the inner redirection sends that
    // to the file while errors still reach the log of run(). The trailing newline must go, as the
    // name is pasted into later commands.
    if (auto failed = run(fmt::format("losetup -f --show {} > {}", quoted(image_), loop)))
      return failed;
    loop_device_ = read_file(folder_.path() / "loop");
    while (!loop_device_.empty() && loop_device_.back() == '\n')
      loop_device_.pop_back();
  }
  if (auto failed = run(fmt::format("mount.exfat-fuse {} {} {}", options_, loop_device_, point)))
    return failed;
  mounted_ = true;
  return std::nullopt;
}

std::optional<std::string> MountedDrive::unmount() {
  if (auto failed = run(fmt::format("umount {}", quoted(mount_point_))))
    return failed;
  mounted_ = false;
  return std::nullopt;
}

std::optional<std::string> MountedDrive::mount_again() {
  return attach_and_mount();
}

std::optional<std::string> MountedDrive::remount_as_another_device() {
  // Read while the drive is mounted; afterwards the same path would show the device of the folder
  // beneath.
  struct stat before {};
  if (::stat(mount_point_.c_str(), &before) != 0)
    return std::string("the drive is not there");
  if (auto failed = unmount())
    return failed;
  // Another drive may have been plugged in and out meanwhile: a few tries find a number of its own.
  for (int tries = 0; tries < 4; ++tries) {
    const auto spare = folder_.path() / fmt::format("spare-{}", tries);
    // The number just freed has to be occupied, or the drive could get it back. For NTFS a tiny
    // tmpfs mount takes a number; it stays mounted until the destructor runs.
    if (ntfs_) {
      std::filesystem::create_directory(spare);
      if (auto failed = run(fmt::format("mount -t tmpfs -o size=1M none {}", quoted(spare))))
        return failed;
      spare_mounts_.push_back(spare);
    } else {
      // For exFAT the loop device is the number, so a spare file is attached right after the
      // detach. If the drive had /dev/loop0, the spare can take it and the image then gets
      // /dev/loop1.
      const auto loop = quoted(folder_.path() / "loop");
      if (auto failed = run(fmt::format("losetup -d {} && truncate -s 1M {} && losetup -f --show "
                                        "{} > {}",
                                        loop_device_, quoted(spare), quoted(spare), loop)))
        return failed;
      auto taken = read_file(folder_.path() / "loop");
      while (!taken.empty() && taken.back() == '\n')
        taken.pop_back();
      spare_loops_.push_back(taken);
      // Makes attach_and_mount choose a device anew.
      loop_device_.clear();
    }
    if (auto failed = attach_and_mount())
      return failed;
    struct stat after {};
    if (::stat(mount_point_.c_str(), &after) == 0 && after.st_dev != before.st_dev)
      return std::nullopt;
    // The number was the old one again, so the drive is unmounted and the next round adds another
    // spare, keeping the earlier ones.
    if (auto failed = unmount())
      return failed;
  }
  return std::string("the drive came back with its device number every time");
}

std::optional<std::string> MountedDrive::forget_cached_files() {
  std::FILE* control = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (control == nullptr)
    return fmt::format("could not open drop_caches: {}", std::strerror(errno));
  // The text may sit in the stream's buffer until fclose, so a refused write can show up there;
  // both results count.
  const bool written = std::fputs("2\n", control) >= 0;
  const bool closed = std::fclose(control) == 0;
  if (!written || !closed)
    return fmt::format("could not drop the caches: {}", std::strerror(errno));
  return std::nullopt;
}

// Removes the folder of the call before, so earlier paths become invalid. The counter keeps
// growing: the first call makes case-1, the second deletes it and makes case-2.
std::filesystem::path MountedDrive::fresh_folder() {
  if (folders_ > 0)
    std::filesystem::remove_all(mount_point_ / fmt::format("case-{}", folders_));
  const auto made = mount_point_ / fmt::format("case-{}", ++folders_);
  std::filesystem::create_directory(made);
  return made;
}

std::optional<std::string> MountedDrive::run(const std::string& command) {
  const auto log = folder_.path() / "command.log";
  // The braces send the output of the whole command line to the log, even when it chains several
  // commands with &&. Input from /dev/null keeps a tool from waiting for an answer.
  ChildProcess child(
      {"/bin/sh", "-c", fmt::format("{{ {}; }} > {} 2>&1 < /dev/null", command, quoted(log))}, {});
  if (!child.started())
    return std::string("could not start /bin/sh");
  const auto status = child.wait(kCommandLimit);
  // A time-out leaves status empty, which does not equal 0, so it is reported as a failure too.
  if (status == 0)
    return std::nullopt;
  auto output = read_file(log);
  while (!output.empty() && output.back() == '\n')
    output.pop_back();
  return fmt::format("`{}` {}: {}", command,
                     status ? fmt::format("exited with {}", *status) : "did not end in time",
                     output);
}

}  // namespace vantoria::testing
