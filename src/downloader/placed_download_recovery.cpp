#include "downloader/placed_download_recovery.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "downloader/download_place.h"
#include "downloader/finalize_download.h"
#include "state/state_file.h"

namespace vantoria {

namespace {

struct Placed {
  DownloadPlace place;
  std::string task_id;
};

std::optional<std::uint64_t> placed_size(const DownloadPlace& place, const std::string& task_id) {
  const auto open = open_download_place(place, task_id, false);
  if (!open || !*open || !partial_is_destination(**open))
    return std::nullopt;
  const auto file = entry_at(**open, (*open)->file_name);
  if (!file || !*file)
    return std::nullopt;
  return static_cast<std::uint64_t>((*file)->st_size);
}

// A destination as the disk knows it: its folder and its name there.
using Spot = std::tuple<dev_t, ino_t, std::string>;

// The destination of a completed task whose file still waits under its partial name for its move.
std::optional<Spot> awaited_spot(const Placed& p) {
  const auto open = open_download_place(p.place, p.task_id, false);
  if (!open || !*open || partial_is_destination(**open))
    return std::nullopt;
  const auto partial = entry_at(**open, (*open)->partial_name);
  struct stat folder {};
  if (!partial || !*partial || !S_ISREG((*partial)->st_mode) ||
      ::fstat((*open)->folder.get(), &folder) != 0)
    return std::nullopt;
  return Spot{folder.st_dev, folder.st_ino, (*open)->file_name};
}

}  // namespace

void complete_placed_downloads(AppState& app) {
  std::vector<Placed> completed;
  std::vector<Placed> placed;
  {
    auto data = app.state.write();
    const DownloadPlaces places(data->downloads);
    for (auto& task : data->downloads) {
      const DownloadPlace place = places.of(task);
      if (task.status == TaskStatus::completed) {
        completed.push_back({place, task.id});
        continue;
      }
      const auto size = placed_size(place, task.id);
      if (!size)
        continue;
      placed.push_back({place, task.id});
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
  // Of two files that wait for their move onto one destination the first takes it; the second
  // task fails and keeps its file, as it would have within the run.
  std::set<Spot> taken;
  std::vector<Placed> blocked;
  for (const auto& p : completed) {
    const auto spot = awaited_spot(p);
    if (spot && taken.contains(*spot)) {
      blocked.push_back(p);
      continue;
    }
    if (auto settled =
            settle_completed_download(app, p.place, p.task_id, WhenBlocked::release_partial);
        !settled)
      std::fprintf(stderr, "%s\n", settled.error().c_str());
    else if (spot)
      taken.insert(*spot);
  }
  if (blocked.empty())
    return;
  {
    auto data = app.state.write();
    for (const auto& p : blocked) {
      for (auto& task : data->downloads) {
        if (task.id == p.task_id) {
          task.status = TaskStatus::failed;
          task.error_message = fmt::format("A file already exists at {}", p.place.destination);
        }
      }
    }
  }
  if (auto saved = save_state(app); !saved)
    std::fprintf(stderr, "%s\n", saved.error().c_str());
}

}  // namespace vantoria
