#pragma once
// Puts a finished partial file at its destination, under the state lock so that a removal of the
// task either comes first ("Download was removed") or finds the file in place. A file that appeared
// at the destination meanwhile is never replaced, and only the file the worker wrote is ever put
// there: the partial name must still be that file, as long as what was written, else the task
// fails and nothing is moved.
//
// The destination is made a hard link of the file, and this run's record (FinishedDownloads in
// StateData) keeps the partial name as a second name of it until the first save that holds
// "completed", whoever asks for that save; that save removes it. A kill at any moment leaves a
// partial file to resume from, a destination that is the same file as the partial (which the next
// start recognises as finished), or a completed task whose partial name is a second name (which
// the next start removes, even where the user deleted the destination: a folder that takes hard
// links never sees the partial name moved into place).
// Where hard links are refused (FAT, some FUSE mounts) the record claims the destination, so that
// no other download finishes onto it, and holds the file and its folder open; the end of the
// transfer, after a save that records the waiting file, checks it is still the file recorded, as
// long, and moves it there under the state lock before it records "completed". A kill before
// the move leaves a partial file to resume; one within a move without rename flags leaves the
// move's claim, which the next start moves the file over; one after the move leaves the saved
// record, by which the next start completes the task. No other file at the destination, an empty
// one included, is ever taken for the download.
// What each leftover means at each moment is the table in finished_partials.cpp.

#include <expected>
#include <string>

#include "core/app_handle.h"
#include "downloader/download_place.h"
#include "downloader/partial_download.h"
#include "state/finished_downloads.h"

namespace vantoria {

// On success the task's total_bytes is the final size, and the destination is the file or, where
// hard links are refused, claimed for it (the end of the transfer moves it there).
// Asks `written` under the state lock whether it is still the file at the partial name, as long as
// what was written; only then is it put in place.
[[nodiscard]] std::expected<void, std::string> finalize_download(const AppHandle& app,
                                                                 const std::string& task_id,
                                                                 const OpenPlace& open,
                                                                 const DownloadPlace& place,
                                                                 const PartialDownload& written);

// A destination that already is the task's partial file, `placed` (an earlier run put it there
// and was cut off before it recorded "completed"), is taken like a file just linked there.
[[nodiscard]] std::expected<void, std::string> finalize_placed(const AppHandle& app,
                                                               const std::string& task_id,
                                                               const OpenPlace& open,
                                                               const FinishedDownload& placed);

// A file that waited for its move and is at its destination now (moved before a kill, or just now
// over its claim), `moved`, is taken like a file that waits for its move: the end of the transfer
// finds it moved and records "completed", and until then the state file keeps its record.
[[nodiscard]] std::expected<void, std::string> finalize_moved(const AppHandle& app,
                                                              const std::string& task_id,
                                                              const FinishedDownload& moved);

}  // namespace vantoria
