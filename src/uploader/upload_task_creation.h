#pragma once
// Turning one local path into queued uploads: a file becomes one task; a folder becomes one
// package, after the Drive folders that will hold its files have been found or created. All tasks
// of a call are appended in one step, and only once every folder exists.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"

namespace vantoria {

// `target_mode` is "root", "custom", "existing" or "default_vantoria" (any other text counts as
// the last); `target_folder_id` is used by "custom" and "existing".
[[nodiscard]] std::expected<std::vector<UploadTask>, std::string> create_upload_tasks(
    const AppHandle& app, const std::string& path, std::string_view target_mode,
    const std::optional<std::string>& target_folder_id);

}  // namespace vantoria
