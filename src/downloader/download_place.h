#pragma once
// Where a download's two files live: the destination's folder, opened so that no link at or below
// the package's own folder is followed, and the names of the file and of its partial file in it.
// Every file operation of a download is made relative to that open folder, so a link swapped into
// the path meanwhile changes nothing. Folders above the package's (the download folder the user
// chose, and all of a single file's folders) are taken as the system resolves them: a downloads
// folder that is a link to another disk keeps working.

#include <sys/stat.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_walk.h"
#include "state/records.h"

namespace vantoria {

struct DownloadPlace {
  std::string destination;
  // The package's own folder, a prefix of the destination's folder; empty for a single file.
  std::string package_folder;
};

struct OpenPlace {
  FolderFd folder;
  std::string file_name;     // empty when the destination ends in "/"
  std::string partial_name;  // the partial file's
};

// The places of a download list's tasks. The base folder a package was made under is not stored:
// the package's own folder is the outermost folder shared by all the package's files that bears
// the package's name (as the file dialog and the explorer name it), else the deepest folder they
// share. One walk of the list finds every package's.
class DownloadPlaces {
 public:
  explicit DownloadPlaces(const std::vector<DownloadTask>& downloads);
  [[nodiscard]] DownloadPlace of(const DownloadTask& task) const;

 private:
  std::map<std::string, std::string, std::less<>> package_folders_;
};

// Opens the destination's folder, making the missing ones when `create`. nullopt when a folder is
// missing and `create` is false; a link at or below the package folder is an error that names it.
[[nodiscard]] std::expected<std::optional<OpenPlace>, std::string> open_download_place(
    const DownloadPlace& place, std::string_view task_id, bool create);

// Whether two entries are one file (device and inode).
[[nodiscard]] bool is_same_entry(const struct stat& a, const struct stat& b);

// The entry at `name` in the open folder, not following a link; nullopt when there is none, the
// system's error text when that cannot be told.
[[nodiscard]] std::expected<std::optional<struct stat>, std::string> entry_at(
    const OpenPlace& place, const std::string& name);

}  // namespace vantoria
