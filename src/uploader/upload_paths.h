#pragma once
// What a local path must be to go into an upload record: the record and the state file hold UTF-8
// text, and the system stops reading a path at a NUL byte, so a path with either fault would name
// another file than the one the user chose.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "uploader/local_files.h"

namespace vantoria {

// A pipe, a socket or a device: nothing an upload can read to a known end.
inline constexpr std::string_view kNotAFileOrFolder = "Selected path is not a file or directory";

// The path as readable text: valid UTF-8 kept, every other byte and every control character as
// \xHH, a backslash doubled.
[[nodiscard]] std::string escaped_path(std::string_view path);

// Error (naming the path, escaped): it holds a NUL byte, or it is not valid UTF-8.
[[nodiscard]] std::expected<void, std::string> check_upload_path(std::string_view path);

// collect_local_files from `folder` as the root, refused as a whole when one file's path fails
// check_upload_path.
[[nodiscard]] std::expected<std::vector<LocalUploadFile>, std::string> collect_upload_files(
    const std::string& folder);

}  // namespace vantoria
