#pragma once
// Which version of a local file an upload sends: the one rule of platform/file_version.h, with the
// change time watched, since an upload only ever reads its file. A save that puts the file's times
// back still moves its change time. Looked at on the open descriptor, so that what is checked is
// the file whose bytes go out.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/file_version.h"
#include "platform/unique_fd.h"
#include "state/records.h"

namespace vantoria {

inline constexpr std::string_view kFileChanged = "The local file changed after it was queued";
inline constexpr std::string_view kKeptChanging =
    "The local file kept changing while it was uploaded";

// `path` opened for reading; the system's error text when it cannot be.
[[nodiscard]] std::expected<UniqueFd, std::string> open_for_reading(const std::string& path);

// The version of the file open at `fd`; kFileChanged when it is no regular file, "Failed to read
// file metadata: {}" when it cannot be asked.
[[nodiscard]] std::expected<FileVersion, std::string> look_at_open_file(int fd);

// The same, and kFileChanged as well when the file is not `size` bytes long.
[[nodiscard]] std::expected<FileVersion, std::string> check_open_file(int fd, std::uint64_t size);

// Whether the file, at version `now`, is still the one a session recorded.
[[nodiscard]] bool is_recorded_version(const SessionFileVersion& recorded, FileVersion now);

}  // namespace vantoria
