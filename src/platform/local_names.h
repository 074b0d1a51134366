#pragma once
// The one rule for local file and folder names: any Drive name becomes a name that every desktop
// file system accepts (no path separators, no control or bidirectional control characters, no
// reserved device names, not longer than they allow).

#include <string>
#include <string_view>

#include "platform/name_length.h"

namespace vantoria {

// Never empty; keeps case, inner spaces and dots, and the extension.
[[nodiscard]] std::string sanitize_file_name(std::string_view name);

// The local name of a Drive name: sanitize_file_name's, shortened to kMaxNameBytes as
// fit_name_length shortens where it is longer. The shortened name obeys every rule above again: a
// cut can leave a reserved name ("CON", 300 blanks and "x" is cut to "CON").
[[nodiscard]] std::string local_file_name(std::string_view name);

// Every component between "/" separators of a path of local names that is too long shortened as
// local_file_name shortens; the others and the separators stay as they are.
[[nodiscard]] std::string fit_path_components(std::string_view path);

}  // namespace vantoria
