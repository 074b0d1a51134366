#include "support/mounted_drive.h"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "support/child_process.h"

namespace vantoria::testing {

namespace {

// Mounting and making an image take well under a second; a busy machine gets far more.
constexpr auto kCommandLimit = std::chrono::minutes(1);
constexpr const char* kImageSize = "160M";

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
  }
  return "?";
}

MountedDrive::MountedDrive(DriveFormat format)
    : image_(folder_.path() / "drive.img"), mount_point_(folder_.path() / "drive") {
  if (::geteuid() != 0) {
    skip_reason_ = fmt::format("mounting {} needs root", drive_format_name(format));
    return;
  }
  std::filesystem::create_directory(mount_point_);
  const auto image = quoted(image_);
  const auto point = quoted(mount_point_);
  const bool ntfs = format == DriveFormat::ntfs || format == DriveFormat::ntfs_other_owner ||
                    format == DriveFormat::ntfs_permissions;
  const std::string owner = fmt::format("uid={0},gid={0}", kOtherOwner);
  std::string options;
  if (format == DriveFormat::exfat_umask_022)
    options = "-o umask=022";
  else if (format == DriveFormat::ntfs_other_owner || format == DriveFormat::exfat_other_owner)
    options = "-o " + owner;
  else if (format == DriveFormat::ntfs_permissions)
    options = "-o permissions";
  std::optional<std::string> failed =
      run(fmt::format("truncate -s {} {} && {} {}", kImageSize, image,
                      ntfs ? "mkntfs -F -q -f" : "mkfs.exfat", image));
  if (!failed && ntfs) {
    failed = run(fmt::format("ntfs-3g {} {} {}", options, image, point));
  } else if (!failed) {
    // exfat-fuse mounts block devices only.
    failed = run(fmt::format("losetup -f --show {} > {}", image, quoted(folder_.path() / "loop")));
    if (!failed) {
      loop_device_ = read_file(folder_.path() / "loop");
      while (!loop_device_.empty() && loop_device_.back() == '\n')
        loop_device_.pop_back();
      failed = run(fmt::format("mount.exfat-fuse {} {} {}", options, loop_device_, point));
    }
  }
  if (failed) {
    skip_reason_ = fmt::format("could not mount {}: {}", drive_format_name(format), *failed);
    return;
  }
  mounted_ = true;
}

MountedDrive::~MountedDrive() {
  if (mounted_)
    (void)run(fmt::format("umount {}", quoted(mount_point_)));
  // A device still held by the driver is detached once it lets go.
  if (!loop_device_.empty())
    (void)run(fmt::format("losetup -d {}", loop_device_));
}

std::filesystem::path MountedDrive::fresh_folder() {
  if (folders_ > 0)
    std::filesystem::remove_all(mount_point_ / fmt::format("case-{}", folders_));
  const auto made = mount_point_ / fmt::format("case-{}", ++folders_);
  std::filesystem::create_directory(made);
  return made;
}

std::optional<std::string> MountedDrive::run(const std::string& command) {
  const auto log = folder_.path() / "command.log";
  ChildProcess child(
      {"/bin/sh", "-c", fmt::format("{{ {}; }} > {} 2>&1 < /dev/null", command, quoted(log))}, {});
  if (!child.started())
    return std::string("could not start /bin/sh");
  const auto status = child.wait(kCommandLimit);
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
