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

struct Settled {
  Decision decision;
  // Either name of the task was on the drive: a record of a file that waited for its move was
  // settled by what is there, or never will be.
  bool found = false;
};

struct Outcome {
  std::string id;
  Decision decision;
  bool was_completed = false;
};

// A drive that is not mounted (yet) shows no folder, or an empty mount point: then neither name
// is there, and nothing is decided.
std::expected<Settled, std::string> settle_loaded(AppState& app, bool completed,
                                                  const DownloadPlace& place, const std::string& id,
                                                  const FinishedDownload* waiting) {
  auto open = open_download_place(place, id, false);
  if (!open)
    return std::unexpected(open.error());
  if (!*open)
    return Settled{};
  const auto partial = entry_at(**open, (*open)->partial_name);
  const auto file = entry_at(**open, (*open)->file_name);
  if (!partial || !file)
    return std::unexpected(!partial ? partial.error() : file.error());
  if (!*partial && !*file)
    return Settled{};
  auto decision =
      settle_partial_name_in(app, Moment::start_up, completed, **open, place, id, waiting);
  if (!decision)
    return std::unexpected(decision.error());
  return Settled{std::move(*decision), true};
}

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
  std::vector<std::pair<std::string, FinishedDownload>> kept;
  for (auto& task : loaded) {
    const auto* waiting = task.waiting ? &*task.waiting : nullptr;
    auto settled = settle_loaded(app, task.completed, task.place, task.id, waiting);
    if (!settled || settled->decision.action == Action::nothing) {
      if (!settled)
        std::fprintf(stderr, "%s\n", settled.error().c_str());
      if (waiting && (!settled || !settled->found))
        kept.emplace_back(task.id, std::move(*task.waiting));
      continue;
    }
    const Action action = settled->decision.action;
    if (action == Action::complete || action == Action::fail_blocked ||
        action == Action::complete_moved || (action == Action::move && !task.completed))
      changes.push_back({task.id, std::move(settled->decision), task.completed});
  }
  if (!kept.empty()) {
    auto data = app.state.write();
    for (auto& [id, waiting] : kept)
      remember_finished(*data, id, std::move(waiting));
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
      const std::uint64_t size = change.decision.file->version.size;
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
