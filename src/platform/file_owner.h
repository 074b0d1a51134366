#pragma once
// Whether a file met in a folder the user downloads to is another user's. Where the drive keeps
// owners (ext4, xfs, btrfs, tmpfs, NTFS with its permissions option) a file shows whoever made it.
// A drive that keeps none (exFAT, FAT, NTFS by default) shows every file with one owner: root
// after a plain mount, else whoever its mount options name, seldom the user. There a file the
// user's own program just made shows that owner too, so the owner a file shows counts only where
// a file made beside it now shows another.

#include <sys/stat.h>

#include <expected>
#include <string>

namespace vantoria {

// Whether the drive holding the open `fd` may show every file with the one owner its mount names,
// which another mount of it may change: FAT, exFAT and NTFS, and any drive through FUSE. False
// where each file shows its own owner; the errno when the drive cannot be asked.
[[nodiscard]] std::expected<bool, int> may_show_one_owner(int fd);

// `file` is the entry at `name` in the open folder `folder` (AT_FDCWD: `name` is a path). A file
// that shows the user needs no look further, nor does one on a drive known to keep owners (ext2 to
// ext4, xfs, btrfs, tmpfs): there any other owner is another user. Elsewhere the owner is compared
// with that of a probe made in the folder and removed at once: unnamed where the file system
// allows it, else at `name` + ".owner", where the next probe removes what a kill left, or at a
// fresh random name where anything else holds that one. A full drive (or quota) takes no probe:
// there the file passes only where its folder and the top folder of its drive show its owner and
// group too, as every file of a drive that keeps no owners does.
// The system's error text when no probe can be made for any other reason (a read-only drive, a
// folder the user cannot write): that is no sign of another owner.
[[nodiscard]] std::expected<bool, std::string> belongs_to_another_user(int folder,
                                                                       const std::string& name,
                                                                       const struct stat& file);

}  // namespace vantoria
