#include "downloader/named_size.h"

#include <algorithm>
#include <cstdio>

#include "state/state_file.h"

namespace vantoria {

void record_named_size(const AppHandle& app, const TransferProgress& progress) {
  {
    auto data = app.state().state.write();
    const auto task = std::ranges::find(data->downloads, progress.task_id, &DownloadTask::id);
    if (task != data->downloads.end()) {
      task->downloaded_bytes = progress.transferred_bytes;
      task->total_bytes = progress.total_bytes;
      task->size_confirmed = true;
      if (task->status == TaskStatus::downloading)
        task->speed = progress.speed;
    }
  }
  app.state().bump_revision();
}

void save_state_in_background(const AppHandle& app) {
  // Saves coalesce: of many asked for at once, those a save under way already covers are skipped.
  (void)app.try_spawn([state = app.shared_state()] {
    if (auto saved = save_state(*state); !saved)
      std::fprintf(stderr, "%s\n", saved.error().c_str());
  });
}

}  // namespace vantoria
