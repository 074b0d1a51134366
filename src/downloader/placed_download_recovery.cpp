#include "downloader/placed_download_recovery.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "downloader/download_place.h"
#include "downloader/finished_partials.h"
#include "state/state_file.h"

namespace vantoria {

namespace {

struct Loaded {
  DownloadPlace place;
  std::string id;
  bool completed = false;
  // The saved record of a file that waited for its move when the last run ended.
  std::optional<FinishedDownload> waiting;
};

struct Outcome {
  std::string id;
  Decision decision;
  bool was_completed = false;
};

}  // namespace

void complete_placed_downloads(AppState& app) {
  std::vector<Loaded> loaded;
  {
    auto data = app.state.write();
    const DownloadPlaces places(data->downloads);
    loaded.reserve(data->downloads.size());
    for (const auto& task : data->downloads) {
      Loaded one{places.of(task), task.id, task.status == TaskStatus::completed, std::nullopt};
      if (waits_for_move(*data, task.id)) {
        one.waiting = take_finished(*data, task.id);
        one.waiting->destination = one.place.destination;
        one.waiting->package_folder = one.place.package_folder;
      }
      loaded.push_back(std::move(one));
    }
    // What is left names no loaded task; it is settled here or never.
    std::erase_if(data->finished.by_task,
                  [](const auto& entry) { return entry.second.role == PartialRole::sole_name; });
  }
  // In list order: of two files that wait for their move onto one destination the first takes it.
  std::vector<Outcome> changes;
  for (const auto& task : loaded) {
    auto settled = settle_partial_name(app, Moment::start_up, task.completed, task.place, task.id,
                                       task.waiting ? &*task.waiting : nullptr);
    if (!settled) {
      std::fprintf(stderr, "%s\n", settled.error().c_str());
      continue;
    }
    const Action action = settled->action;
    if (action == Action::complete || action == Action::fail_blocked ||
        action == Action::complete_moved || (action == Action::move && !task.completed))
      changes.push_back({task.id, std::move(*settled), task.completed});
  }
  if (changes.empty())
    return;
  {
    auto data = app.state.write();
    for (auto& change : changes) {
      const auto task = std::ranges::find(data->downloads, change.id, &DownloadTask::id);
      if (task == data->downloads.end())
        continue;
      if (change.decision.action == Action::fail_blocked) {
        task->status = TaskStatus::failed;
        task->error_message = std::move(change.decision.error);
        continue;
      }
      const std::uint64_t size = change.decision.file->size;
      task->status = TaskStatus::completed;
      task->total_bytes = size;
      task->downloaded_bytes = size;
      task->speed = 0;
      task->error_message.reset();
      if (change.decision.action == Action::complete) {
        remember_finished(*data, change.id, std::move(*change.decision.file));
        mark_completed(app, *data, change.id);
      }
    }
  }
  if (auto saved = save_state(app); !saved)
    std::fprintf(stderr, "%s\n", saved.error().c_str());
}

}  // namespace vantoria
