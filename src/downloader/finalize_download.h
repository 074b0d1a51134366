#pragma once
// Puts a finished partial file at its destination, under the state lock so that a removal of the
// task either comes first ("Download was removed") or finds the file in place. A file that appeared
// at the destination meanwhile is never replaced.
//
// The destination is made a hard link of the partial file, and the partial name is unlinked only
// once "completed" is saved: a kill at any moment leaves either a partial file to resume from, or
// a destination that is the same file as the partial, which the next start recognises as finished.
// A save that fails keeps the partial name as a second name of the file until a later save; it is
// only ever removed, never moved into place.
// Where hard links are refused (FAT, some FUSE mounts) the destination is claimed under the lock
// and the file moved onto it once "completed" is recorded, whether or not its save succeeded: a
// kill before the move leaves a completed task whose partial file the next start moves, a kill
// after it the file in place. A file at the destination is only ever taken for the download when
// it is the partial file itself.

#include <cstdint>
#include <expected>
#include <string>

#include "core/app_handle.h"
#include "downloader/download_place.h"

namespace vantoria {

// Moves `from` onto `to` in the open folder without ever replacing a file at `to`. Returns errno
// (EEXIST when `to` is taken).
[[nodiscard]] std::expected<void, int> move_without_replacing(int folder, const std::string& from,
                                                              const std::string& to);

// On success the task's total_bytes is the final size, and the destination is the partial file or,
// where hard links are refused, claimed for it (settle_finished_download moves it there). A
// destination that already is the partial file (placed by an earlier run that was cut off) counts
// as placed.
[[nodiscard]] std::expected<void, std::string> finalize_download(const AppHandle& app,
                                                                 const std::string& task_id,
                                                                 const OpenPlace& open,
                                                                 const DownloadPlace& place,
                                                                 std::uint64_t final_size);

// Once the transfer task has recorded "completed" and tried to save it: releases the partial name
// when that save succeeded, moves a file that waits for its move in any case. An error means the
// file is not in place (its partial file is kept).
[[nodiscard]] std::expected<void, std::string> settle_finished_download(AppState& app,
                                                                        const std::string& task_id,
                                                                        bool saved);

// After a successful save: the second names kept by earlier failed saves go.
void release_saved_second_names(AppState& app);

// What settle_completed_download does when another file is at the destination.
enum class WhenBlocked {
  keep_partial,     // the task fails, and can be resumed once the way is free
  release_partial,  // the task was completed earlier: its bytes are not wanted any more
};

// For a completed task that goes, or is found at start-up: removes its partial name when that is a
// second name of its file, else moves the partial file to a free destination. Never touches a file
// at the destination that is not the partial one, nor anything at the partial name that is not a
// regular file.
[[nodiscard]] std::expected<void, std::string> settle_completed_download(AppState& app,
                                                                         const DownloadPlace& place,
                                                                         const std::string& task_id,
                                                                         WhenBlocked blocked);

}  // namespace vantoria
