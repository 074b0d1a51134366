#pragma once
// Which version of a local file an upload sends. It is read from the open descriptor, so that what
// is checked is the file whose bytes go out, whatever the path names by then.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "state/records.h"

namespace vantoria {

inline constexpr std::string_view kFileChanged = "The local file changed after it was queued";

// The identity of the file open at `fd` when it is a regular file of `size` bytes; kFileChanged
// when it is not, "Failed to read file metadata: {}" when it cannot be asked.
[[nodiscard]] std::expected<FileIdentity, std::string> check_open_file(int fd, std::uint64_t size);

}  // namespace vantoria
