#pragma once
// Queues one local file for upload into a Drive folder (the root when none is given), under the
// signed-in account.

#include <expected>
#include <optional>
#include <string>

#include "core/app_handle.h"

namespace vantoria {

[[nodiscard]] std::expected<UploadTask, std::string> add_upload_task(
    const AppHandle& app, const std::string& file_path, std::optional<std::string> folder_id);

// The name a file gets on Drive: the path's last component as UTF-8 text ("upload_file" when the
// path has none).
[[nodiscard]] std::string upload_name_of(std::string_view file_path);

}  // namespace vantoria
