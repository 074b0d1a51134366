#pragma once
// Puts a finished partial file at its destination, under the state lock so that a removal of the
// task either comes first ("Download was removed") or finds the file in place. A file that appeared
// at the destination meanwhile is never replaced.
//
// The destination is made a hard link of the partial file, and the partial name is unlinked only
// once "completed" is saved: a kill at any moment leaves either a partial file to resume from, or
// a destination that is the same file as the partial, which the next start recognises as finished.
// Where hard links are refused (FAT, some FUSE mounts) the file keeps its partial name until
// "completed" is saved and is moved only then: a file at the destination is only ever taken for the
// download when it is the partial file itself.

#include <cstdint>
#include <expected>
#include <string>

#include "core/app_handle.h"

namespace vantoria {

// Whether something (a file, a folder, a dangling link) is at `path`; the system's error text when
// that cannot be told.
[[nodiscard]] std::expected<bool, std::string> path_exists(const std::string& path);

// Whether both paths name one and the same regular file (a hard link of it).
[[nodiscard]] bool is_same_file(const std::string& a, const std::string& b);

// Moves `from` to `to` without ever replacing what is at `to`: renameat2(RENAME_NOREPLACE), else,
// where the file system does not offer it, a plain rename, which only the caller's existence check
// guards. Returns errno.
[[nodiscard]] std::expected<void, int> move_without_replacing(const std::string& from,
                                                              const std::string& to);

// On success the task's total_bytes is the final size, and the destination is the partial file or,
// where hard links are refused, still free for it (settle_completed_download moves it there). A
// destination that already is the partial file (placed by an earlier run that was cut off) counts
// as placed.
[[nodiscard]] std::expected<void, std::string> finalize_download(const AppHandle& app,
                                                                 const std::string& task_id,
                                                                 const std::string& partial_path,
                                                                 const std::string& destination,
                                                                 std::uint64_t final_size);

// Whether the finished file still waits under its partial name for its move (no hard links).
[[nodiscard]] bool awaits_move(const std::string& destination, const std::string& task_id);

// What settle_completed_download does when another file is at the destination.
enum class WhenBlocked {
  keep_partial,     // the download just ended: it fails, and can be resumed once the way is free
  release_partial,  // the task was completed earlier: its bytes are not wanted any more
};

// Once "completed" is saved: unlinks the partial name when it is the destination's file, else moves
// the partial file to a free destination. Never touches a file at the destination that is not the
// partial one, nor anything at the partial name that is not a regular file.
[[nodiscard]] std::expected<void, std::string> settle_completed_download(
    const std::string& destination, const std::string& task_id, WhenBlocked blocked);

}  // namespace vantoria
