#pragma once
// Opening a file again by the path its first open resolved to, without following a symbolic link
// anywhere on the way: a link put in the place of the file or of one of its folders since then
// fails the open (ELOOP) instead of leading to what the link names.

#include <expected>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace vantoria {

// The absolute path, links resolved, by which the kernel opened `fd`; nullopt when it cannot tell
// (no /proc) or the file was deleted since.
[[nodiscard]] std::optional<std::string> resolved_path_of(int fd);

// `absolute_path` opened for reading, each folder on it entered and the file itself opened with
// O_NOFOLLOW; O_NONBLOCK, so that a pipe put there cannot hold the open. A folder on the way needs
// only to be entered, not listed. The errno when it fails (ELOOP for a link anywhere on it).
[[nodiscard]] std::expected<UniqueFd, int> open_without_links(const std::string& absolute_path);

}  // namespace vantoria
