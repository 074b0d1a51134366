#pragma once
// Drives at their limits, for the tests of what a download does there: one filled to its last
// byte, and a folder seen read-only. Both need root, as the mounts of mounted_drive.h do.

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace vantoria::testing {

// Fills the drive that holds `folder` until it takes nothing more: a file in `folder` as long as
// the free space lets it grow, then empty files until `folder` takes no more names (FAT and NTFS
// drives keep names in clusters, or in records, of their own). Why not, when it could not.
[[nodiscard]] std::optional<std::string> fill_to_the_last_byte(const std::filesystem::path& folder);

// Makes empty files in `folder` until the drive has no inode left, while its space stays free.
// Why not, when it could not.
[[nodiscard]] std::optional<std::string> use_every_inode(const std::filesystem::path& folder);

// `folder` seen through a read-only bind mount for the length of a test.
class ReadOnlyView {
 public:
  explicit ReadOnlyView(const std::filesystem::path& folder);
  ~ReadOnlyView();
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;

  [[nodiscard]] const std::optional<std::string>& skip_reason() const { return skip_reason_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  TempFolder holder_;
  std::filesystem::path path_;
  bool mounted_ = false;
  std::optional<std::string> skip_reason_;
};

}  // namespace vantoria::testing
