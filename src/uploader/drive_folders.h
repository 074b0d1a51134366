#pragma once
// The Drive folders of uploads: find a folder by name under a parent (creating it when the search
// finds none), and list the user's folders as upload targets. Every request carries only the
// bearer token it is given, never a cookie session.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"
#include "uploader/drive_folder_item.h"

namespace vantoria {

// The name of the default upload folder in the root of My Drive.
inline constexpr std::string_view kDefaultUploadFolderName = "Vantoria";

// The first folder called `name` under `parent` (the root when absent or blank), or a new one.
// A failed or empty search is no error: it leads to the creation. Costs one request when the
// folder exists, two when it is created.
[[nodiscard]] std::expected<DriveFolderItem, std::string> get_or_create_drive_folder(
    AppState& state, std::string_view access_token, std::string_view name,
    const std::optional<std::string>& parent);

// One page of at most 100 folders anywhere in the Drive, by name.
[[nodiscard]] std::expected<std::vector<DriveFolderItem>, std::string> list_drive_folders(
    AppState& state, std::string_view access_token);

}  // namespace vantoria
