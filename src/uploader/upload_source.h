#pragma once
// The local file one upload run reads. Its first open takes the path as the user gave it, links
// and all. Once the path leads elsewhere (a save that renamed a new file over it, or a link put in
// its place), it is opened again only as the first open found it: by the path that open resolved
// to, following no link on the way, a regular file of the same owner. So a link swapped in by
// someone who may write the folder never makes the run read the file it points to.

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace vantoria {

inline constexpr std::string_view kReplacedByLink =
    "The local file was replaced by a link, which is not followed";
inline constexpr std::string_view kReplacedByOtherOwner =
    "The local file was replaced by a file of another owner";

struct ReopenError {
  std::string text;
  bool gone = false;  // nothing at the path for now: a save may put the new file there shortly
};

class UploadSource {
 public:
  // The first open; the system's error text when it fails.
  [[nodiscard]] static std::expected<UploadSource, std::string> open(const std::string& path);

  [[nodiscard]] int fd() const { return fd_.get(); }
  // Whether the path no longer leads to the open file.
  [[nodiscard]] bool path_moved_on() const;
  // Opens what the path leads to now, by the rules above; the file open until then stays open
  // when it fails.
  [[nodiscard]] std::expected<void, ReopenError> reopen();

 private:
  UploadSource(UniqueFd fd, std::string resolved, const struct stat& info);

  UniqueFd fd_;
  std::string resolved_;
  uid_t owner_;
  dev_t device_;
  ino_t inode_;
};

}  // namespace vantoria
