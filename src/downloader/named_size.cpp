/*
 * Copies a transfer's counts into its task under the write lock and bumps the revision after
 * releasing it.
 */
#include "downloader/named_size.h"

#include <algorithm>

namespace vantoria {

void record_named_size(const AppHandle& app, const TransferProgress& progress) {
  {
    auto data = app.state().state.write();
    const auto task = std::ranges::find(data->downloads, progress.task_id, &DownloadTask::id);
    if (task != data->downloads.end()) {
      task->downloaded_bytes = progress.transferred_bytes;
      task->total_bytes = progress.total_bytes;
      task->size_confirmed = true;
      // A report that arrives after the task stopped downloading must not give it a speed again.
      if (task->status == TaskStatus::downloading)
        task->speed = progress.speed;
    }
  }
  app.state().bump_revision();
}

}  // namespace vantoria
