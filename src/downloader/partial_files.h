#pragma once
// Partial download files: ".vantoria-{task id}.part" beside the destination. The worker fills them,
// only remove_partial_download deletes them, and only for a task id in UUID form, so that no stored
// id can steer a path elsewhere.

#include <expected>
#include <string>
#include <string_view>

namespace vantoria {

// The partial file's path for a destination and a task id; an error for an id that is not a UUID.
[[nodiscard]] std::expected<std::string, std::string> partial_download_path(
    std::string_view destination, std::string_view task_id);

// Deletes the task's partial file with unlink (never a folder). A missing file is no failure; any
// other failure is printed as one line and not reported.
void remove_partial_download(std::string_view destination, std::string_view task_id);

}  // namespace vantoria
