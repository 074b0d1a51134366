#pragma once
// Moves a finished partial file onto its destination, under the state lock so that a removal of
// the task either comes first ("Download was removed") or finds the file in place. A file that
// appeared at the destination meanwhile is never replaced.

#include <cstdint>
#include <expected>
#include <string>

#include "core/app_handle.h"

namespace vantoria {

// Whether something (a file, a folder, a dangling link) is at `path`; the system's error text when
// that cannot be told.
[[nodiscard]] std::expected<bool, std::string> path_exists(const std::string& path);

// Renames without ever replacing: renameat2(RENAME_NOREPLACE), or link and unlink where the file
// system lacks it. An existing target gives EEXIST in errno.
[[nodiscard]] bool move_without_replacing(const std::string& from, const std::string& to);

// On success the task's total_bytes is the final size.
[[nodiscard]] std::expected<void, std::string> finalize_download(const AppHandle& app,
                                                                 const std::string& task_id,
                                                                 const std::string& partial_path,
                                                                 const std::string& destination,
                                                                 std::uint64_t final_size);

}  // namespace vantoria
