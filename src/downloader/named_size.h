#pragma once
// The size a download answer names, on its way from the worker to the state file. The task knows
// it in memory at once; the state file gets it with the next save, which the worker never waits
// for: a save of the whole list per file would hold up every download of a package. Until a save
// holds it, the saved record says its size is not confirmed, and a new process fetches that file
// from its first byte rather than resume it (DownloadTask::size_confirmed).

#include "core/app_handle.h"
#include "core/transfer_bookkeeping.h"

namespace vantoria {

// Writes `progress` into its task as update_task_progress does, in the same hold of the lock, with
// its total as the size an answer named for the bytes the partial file is given from now on.
void record_named_size(const AppHandle& app, const TransferProgress& progress);

}  // namespace vantoria
