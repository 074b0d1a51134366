/*
 * Sums up a local path before an upload: `stat` tells a file from a folder, a file is counted from
 * its own size and a folder by adding up what `collect_upload_files` returns. `check_upload_path`
 * runs first, so a path it refuses never reaches the disk calls here. A failure comes back as text
 * in place of the summary, never as a partly filled one.
 */
#include "uploader/local_path_inspection.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "drive/drive_query.h"
#include "platform/utf8_text.h"
#include "uploader/local_files.h"
#include "uploader/upload_paths.h"

namespace vantoria {

void serialize_local_path_summary(JsonWriter& out, const LocalPathSummary& summary) {
  out.begin_object().key("is_folder").boolean(summary.is_folder).field("name", summary.name);
  out.field("total_files", summary.total_files)
      .field("total_bytes", summary.total_bytes)
      .end_object();
}

std::expected<LocalPathSummary, std::string> inspect_local_upload_path(const std::string& path) {
  if (auto checked = check_upload_path(path); !checked)
    return std::unexpected(std::move(checked.error()));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return std::unexpected("Path does not exist on disk");

  if (S_ISREG(info.st_mode)) {
    if (::stat(path.c_str(), &info) != 0)
      return std::unexpected(os_error_text(errno));
    return LocalPathSummary{false, to_valid_utf8(last_path_component(path).value_or("file")), 1,
                            static_cast<std::uint64_t>(info.st_size)};
  }
  if (S_ISDIR(info.st_mode)) {
    auto files = collect_upload_files(path);
    if (!files)
      return std::unexpected(std::move(files.error()));
    // A path such as "/" or one ending in ".." has no last name; the summary is then called
    // "Folder".
    LocalPathSummary summary{true, to_valid_utf8(last_path_component(path).value_or("Folder")),
                             files->size(), 0};
    for (const auto& file : *files)
      summary.total_bytes = saturating_add(summary.total_bytes, file.size);
    return summary;
  }
  return std::unexpected(std::string(kNotAFileOrFolder));
}

}  // namespace vantoria
