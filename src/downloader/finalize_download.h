#pragma once
// Puts a finished partial file at its destination, under the state lock so that a removal of the
// task either comes first ("Download was removed") or finds the file in place. A file that appeared
// at the destination meanwhile is never replaced.
//
// The destination is made a hard link of the partial file, and the partial name is unlinked only
// once "completed" is saved: a kill at any moment leaves either a partial file to resume from, or
// a destination that is the same file as the partial, which the next start recognises as finished.

#include <cstdint>
#include <expected>
#include <string>

#include "core/app_handle.h"

namespace vantoria {

// Whether something (a file, a folder, a dangling link) is at `path`; the system's error text when
// that cannot be told.
[[nodiscard]] std::expected<bool, std::string> path_exists(const std::string& path);

// Whether both paths name one and the same file (a hard link of it).
[[nodiscard]] bool is_same_file(const std::string& a, const std::string& b);

// Makes `to` the file at `from` without ever replacing what is at `to`: a hard link (`from`
// stays), else renameat2(RENAME_NOREPLACE), else, where the file system offers neither, a plain
// rename, which only the caller's existence check under the state lock guards. Returns errno.
[[nodiscard]] std::expected<void, int> place_without_replacing(const std::string& from,
                                                               const std::string& to);

// On success the task's total_bytes is the final size. A destination that already is the partial
// file (placed by an earlier run that was cut off) counts as placed.
[[nodiscard]] std::expected<void, std::string> finalize_download(const AppHandle& app,
                                                                 const std::string& task_id,
                                                                 const std::string& partial_path,
                                                                 const std::string& destination,
                                                                 std::uint64_t final_size);

// After "completed" is saved: unlinks the partial name when it still is the destination's file.
void release_finished_partial(const std::string& destination, const std::string& task_id);

}  // namespace vantoria
