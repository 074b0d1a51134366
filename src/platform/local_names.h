#pragma once
// The one rule for local file and folder names: any Drive name becomes a name that every desktop
// file system accepts (no path separators, no control or bidirectional control characters, no
// reserved device names).

#include <string>
#include <string_view>

namespace vantoria {

// Never empty; keeps case, inner spaces and dots, and the extension.
[[nodiscard]] std::string sanitize_file_name(std::string_view name);

}  // namespace vantoria
