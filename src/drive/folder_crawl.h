#pragma once
// Every file below a Drive folder, at any depth, through the Drive API's files listing, breadth
// first, with "inspect-progress" on the way. When the API refuses the crawled folder itself, or
// finds no file at all, the public pages are crawled instead.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "drive/drive_records.h"

namespace vantoria {

// Reads no application state and takes no lock: `tokens` is the caller's copy (null when signed
// out). `display_name` only shows in progress messages. Files come in the order found: the
// crawled folder's first, then each subfolder's in the order the subfolders were discovered.
[[nodiscard]] std::expected<std::vector<CrawledItem>, std::string> list_drive_folder_recursive(
    const AppHandle& app, std::string_view folder_id, std::string_view display_name,
    const GoogleTokens* tokens);

}  // namespace vantoria
