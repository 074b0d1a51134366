#pragma once
// Partial download files: ".vantoria-{task id}.part" beside the destination. The worker fills them,
// only remove_partial_download deletes them, and only for a task id in UUID form, so that no stored
// id can steer a path elsewhere.

#include <expected>
#include <string>
#include <string_view>

namespace vantoria {

// A NUL byte ends a path for the system, so such a path names another file than the one it
// spells (".../precious.txt" + NUL + "/x.bin" is ".../precious.txt"): it is never used. The error
// names the path with the byte escaped.
[[nodiscard]] std::expected<void, std::string> refuse_nul_byte(std::string_view path);

// The partial file's path for a destination and a task id; an error for an id that is not a UUID
// or a destination with a NUL byte.
[[nodiscard]] std::expected<std::string, std::string> partial_download_path(
    std::string_view destination, std::string_view task_id);

// Deletes the task's partial file with unlink (never a folder). A missing file is no failure; any
// other failure is printed as one line and not reported.
void remove_partial_download(std::string_view destination, std::string_view task_id);

}  // namespace vantoria
