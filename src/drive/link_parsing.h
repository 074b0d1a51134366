#pragma once
// Finding the Drive item ID in what the user pasted: a sharing link of a file or folder, a link
// with "id=" in its query, or a bare ID.

#include <optional>
#include <string>
#include <string_view>

namespace vantoria {

// Bare IDs are at least this long (bytes of UTF-8).
inline constexpr std::size_t kShortestBareDriveId = 20;

// nullopt when no ID is found, or when the one found is "." or ".." (no Drive ID, and one that
// would change a request's path).
[[nodiscard]] std::optional<std::string> parse_drive_link_id(std::string_view link);

}  // namespace vantoria
