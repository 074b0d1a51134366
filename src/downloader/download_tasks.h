#pragma once
// Making new download tasks: single files and whole folder packages. Records are built and every
// package path is checked before the state lock is taken; the whole batch is then appended in one
// step, saved, counted and announced to the scheduler.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "drive/drive_records.h"

namespace vantoria {

// A queued record with a new id and the current time. An over-long last name of the destination is
// shortened here, so that the download cannot fail only when it is moved into place.
[[nodiscard]] DownloadTask make_download_task(std::string file_id, std::string name,
                                              std::string destination, std::uint64_t total_bytes);

// Whether a crawled relative path may be placed below a package's base folder: relative, no "..",
// no leading ".", a last piece that is a name (not empty, not "."), every piece a name that
// sanitize_file_name leaves as it is.
[[nodiscard]] bool is_valid_package_path(std::string_view relative_path);

// The base folder, "/" unless it is empty or already ends in a separator, then the relative path.
[[nodiscard]] std::string join_download_path(std::string_view base, std::string_view relative);

// Queues one file; the record, or the save's error text (the record stays queued either way). A
// destination with a NUL byte is refused and nothing is queued.
[[nodiscard]] std::expected<DownloadTask, std::string> add_download_task(const AppHandle& app,
                                                                         std::string file_id,
                                                                         std::string name,
                                                                         std::string destination,
                                                                         std::uint64_t total_bytes);

// Queues a crawled folder as one package; nothing at all when any path (the base folder included)
// is refused.
[[nodiscard]] std::expected<std::vector<DownloadTask>, std::string> create_package_download_tasks(
    const AppHandle& app, const std::string& folder_name, std::string_view base_folder,
    const std::vector<CrawledItem>& items);

}  // namespace vantoria
