#include "downloader/placed_download_recovery.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "downloader/finalize_download.h"
#include "downloader/partial_files.h"
#include "state/state_file.h"

namespace vantoria {

namespace {

struct Placed {
  std::string destination;
  std::string task_id;
};

std::optional<std::uint64_t> placed_size(const DownloadTask& task) {
  const auto partial = partial_download_path(task.destination_path, task.id);
  if (!partial || !is_same_file(*partial, task.destination_path))
    return std::nullopt;
  struct stat info {};
  if (::lstat(task.destination_path.c_str(), &info) != 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

void complete_placed_downloads(AppState& app) {
  std::vector<Placed> completed;
  std::vector<Placed> placed;
  {
    auto data = app.state.write();
    for (auto& task : data->downloads) {
      if (task.status == TaskStatus::completed) {
        completed.push_back({task.destination_path, task.id});
        continue;
      }
      const auto size = placed_size(task);
      if (!size)
        continue;
      placed.push_back({task.destination_path, task.id});
      task.status = TaskStatus::completed;
      task.total_bytes = *size;
      task.downloaded_bytes = *size;
      task.speed = 0;
      task.error_message.reset();
    }
  }
  // Newly completed tasks keep their partial names until "completed" is on disk.
  if (!placed.empty()) {
    if (auto saved = save_state(app); saved)
      completed.insert(completed.end(), placed.begin(), placed.end());
    else
      std::fprintf(stderr, "%s\n", saved.error().c_str());
  }
  for (const auto& p : completed) {
    if (auto settled =
            settle_completed_download(p.destination, p.task_id, WhenBlocked::release_partial);
        !settled)
      std::fprintf(stderr, "%s\n", settled.error().c_str());
  }
}

}  // namespace vantoria
