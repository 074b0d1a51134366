#pragma once
// The local file one upload run reads. What the path led to when the task was queued is kept with
// the task (QueuedFile): every run's first open takes that resolved path, following no link on the
// way, and finds there a regular file of the owner it had then (on a drive where each file shows
// its own).
// Tasks of older builds keep none: their first open takes the path as the user gave it, links and
// all. Once the path leads elsewhere within a run (a save that renamed a new file over it, or a
// link put in its place), it is opened again by the resolved path, following no link, a regular
// file of the owner the run's first open found. So a link swapped in by someone who may write the
// folder, while the task waits or runs, never makes a run read the file it points to.

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "state/records.h"

namespace vantoria {

inline constexpr std::string_view kReplacedByLink =
    "The local file was replaced by a link, which is not followed";
inline constexpr std::string_view kReplacedByOtherOwner =
    "The local file was replaced by a file of another owner";

// Why the first open failed: a refusal, told as it is, or the system's words, which the caller
// puts after its own.
struct SourceOpenError {
  std::string text;
  bool refused = false;

  [[nodiscard]] std::string told(std::string_view prefix) const {
    return refused ? text : std::string(prefix) + text;
  }
};

// What `path` leads to now, links followed as the user gave it: the file or folder there, its
// resolved path and its look. The errno when it cannot be opened.
struct PathTarget {
  std::string resolved_path;
  struct stat info {};
};
[[nodiscard]] std::expected<PathTarget, int> look_up_queued_path(const std::string& path);

// What a task queued for the file `target` keeps of it.
[[nodiscard]] QueuedFile queued_file_of(const PathTarget& target);
// What the task of a file that a folder's walk found keeps: `below` is its names below `folder`,
// through which the walk followed no link, joined to the folder's resolved path, and `owner` the
// owner the walk saw.
[[nodiscard]] QueuedFile queued_file_in(const PathTarget& folder, std::string_view below,
                                        uid_t owner);

struct ReopenError {
  std::string text;
  bool gone = false;  // nothing at the path for now: a save may put the new file there shortly
};

class UploadSource {
 public:
  // The first open of a run, of what `queued` kept, else (a task of an older build) of `path`.
  [[nodiscard]] static std::expected<UploadSource, SourceOpenError> open(
      const std::string& path, const std::optional<QueuedFile>& queued = std::nullopt);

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
