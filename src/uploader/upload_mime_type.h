#pragma once
// The MIME type an upload announces, from the extension of the file's name.

#include <string>
#include <string_view>

namespace vantoria {

// The text after the last dot of the path's file name (not a leading dot), looked up without
// regard to case; "application/octet-stream" when there is none or the table lacks it.
[[nodiscard]] std::string upload_mime_type(std::string_view path);

}  // namespace vantoria
