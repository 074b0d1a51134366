#pragma once
// Every file below a folder shared by link, read from the public Drive pages without any sign-in:
// per folder the embedded folder view (entries) and the folder page (item data with sizes and
// types). Gaps the pages leave are filled in: an average size, a type guessed from the name.

#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "drive/drive_records.h"

namespace vantoria {

// Never fails: a page that cannot be fetched contributes nothing. A folder is read at most once
// per crawl, so a folder whose pages list an ancestor still ends.
[[nodiscard]] std::vector<CrawledItem> crawl_public_folder(const AppHandle& app,
                                                           std::string_view folder_id,
                                                           std::string_view display_name);

}  // namespace vantoria
