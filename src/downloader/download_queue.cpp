#include "downloader/download_queue.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "core/transfer_bookkeeping.h"
#include "downloader/download_place.h"
#include "downloader/finalize_download.h"
#include "downloader/finished_partials.h"
#include "downloader/partial_files.h"
#include "state/records_json.h"
#include "state/state_file.h"

namespace vantoria {

namespace {

constexpr std::uint64_t kMinLimit = 1;
constexpr std::uint64_t kMaxLimit = 40;

bool is_in_package(const DownloadTask& task, std::string_view key) {
  const auto& own = package_key(task);
  return own && *own == key;
}

void set_flag(const StateData& data, const std::string& id) {
  if (const auto it = data.running_downloads.find(id); it != data.running_downloads.end())
    it->second->store(true, std::memory_order_release);
}

void pause_record(DownloadTask& task) {
  task.status = TaskStatus::paused;
  task.speed = 0;
}

bool is_pausable(const DownloadTask& task) {
  return task.status == TaskStatus::queued || task.status == TaskStatus::downloading;
}

// A completed task that goes: the finished file stays, and its partial name (a second name left by
// a failed save or a kill, or a file that waits for its move) is settled as the table says.
struct GoneCompleted {
  DownloadPlace place;
  std::string id;
  std::optional<FinishedDownload> recorded;
};

void settle_all(AppState& app, const std::vector<GoneCompleted>& completed) {
  for (const auto& gone : completed) {
    const auto* recorded = gone.recorded ? &*gone.recorded : nullptr;
    if (auto settled =
            settle_partial_name(app, Moment::removal, true, gone.place, gone.id, recorded);
        !settled)
      std::fprintf(stderr, "%s\n", settled.error().c_str());
  }
}

// The completed tasks that `goes` picks, with this run's record of each, taken before any is
// erased.
template <class Goes>
std::vector<GoneCompleted> take_completed(StateData& data, Goes goes) {
  std::vector<GoneCompleted> out;
  std::optional<DownloadPlaces> places;
  for (const auto& task : data.downloads) {
    if (goes(task) && task.status == TaskStatus::completed &&
        !data.running_downloads.contains(task.id)) {
      if (!places)
        places.emplace(data.downloads);
      out.push_back({places->of(task), task.id, take_finished(data, task.id)});
    }
  }
  return out;
}

}  // namespace

std::expected<void, std::string> DownloadQueue::commit(Wake wake) {
  auto saved = save_state(app_.state());
  app_.state().bump_revision();
  if (wake == Wake::yes)
    app_.notify_download_queue();
  return saved;
}

std::expected<void, std::string> DownloadQueue::append(const std::vector<DownloadTask>& tasks) {
  {
    auto data = app_.state().state.write();
    data->downloads.reserve(data->downloads.size() + tasks.size());
    for (const auto& task : tasks)
      data->downloads.push_back(clone_download_task(task));
  }
  return commit(Wake::yes);
}

std::expected<void, std::string> DownloadQueue::start_task(std::string_view task_id) {
  {
    auto data = app_.state().state.write();
    const auto it = std::ranges::find_if(data->downloads, [&](const DownloadTask& t) {
      return t.id == task_id && (t.status == TaskStatus::paused || t.status == TaskStatus::failed ||
                                 t.status == TaskStatus::cancelled);
    });
    if (it != data->downloads.end()) {
      it->status = TaskStatus::queued;
      it->error_message.reset();
    }
  }
  return commit(Wake::yes);
}

std::expected<void, std::string> DownloadQueue::pause_task(std::string_view task_id) {
  {
    auto data = app_.state().state.write();
    set_flag(*data, std::string(task_id));
    const auto it = std::ranges::find_if(
        data->downloads, [&](const DownloadTask& t) { return t.id == task_id && is_pausable(t); });
    if (it != data->downloads.end())
      pause_record(*it);
  }
  return commit(Wake::yes);
}

std::expected<void, std::string> DownloadQueue::pause_package(std::string_view package_key) {
  {
    auto data = app_.state().state.write();
    for (auto& task : data->downloads) {
      if (is_in_package(task, package_key) && is_pausable(task)) {
        pause_record(task);
        set_flag(*data, task.id);
      }
    }
  }
  return commit(Wake::yes);
}

std::expected<void, std::string> DownloadQueue::resume_package(std::string_view package_key) {
  {
    auto data = app_.state().state.write();
    for (auto& task : data->downloads) {
      if (is_in_package(task, package_key) &&
          (task.status == TaskStatus::paused || task.status == TaskStatus::failed)) {
        task.status = TaskStatus::queued;
        task.error_message.reset();
      }
    }
  }
  return commit(Wake::yes);
}

std::expected<void, std::string> DownloadQueue::pause_all() {
  {
    auto data = app_.state().state.write();
    for (const auto& [id, flag] : data->running_downloads)
      flag->store(true, std::memory_order_release);
    for (auto& task : data->downloads) {
      if (is_pausable(task))
        pause_record(task);
    }
  }
  return commit(Wake::yes);
}

std::expected<void, std::string> DownloadQueue::resume_all() {
  {
    auto data = app_.state().state.write();
    for (auto& task : data->downloads) {
      if (task.status == TaskStatus::paused)
        task.status = TaskStatus::queued;
    }
  }
  return commit(Wake::yes);
}

std::expected<std::uint64_t, std::string> DownloadQueue::set_limit(std::uint64_t count) {
  const std::uint64_t limit = std::clamp(count, kMinLimit, kMaxLimit);
  app_.state().state.write()->max_concurrent_downloads = limit;
  if (auto saved = commit(Wake::yes); !saved)
    return std::unexpected(saved.error());
  return limit;
}

std::uint64_t DownloadQueue::limit() const {
  return app_.state().state.read()->max_concurrent_downloads;
}

std::vector<DownloadTask> DownloadQueue::tasks() const {
  auto data = app_.state().state.read();
  return data->downloads;
}

template <class Matches>
std::expected<void, std::string> DownloadQueue::remove_matching(Matches matches) {
  std::vector<std::pair<std::string, std::string>> cleanup;
  std::vector<GoneCompleted> completed;
  {
    auto data = app_.state().state.write();
    completed = take_completed(*data, matches);
    std::erase_if(data->downloads, [&](const DownloadTask& task) {
      if (!matches(task))
        return false;
      if (const auto it = data->running_downloads.find(task.id);
          it != data->running_downloads.end()) {
        it->second->store(true, std::memory_order_release);
      } else if (task.status != TaskStatus::completed) {
        cleanup.emplace_back(task.destination_path, task.id);
      }
      return true;
    });
  }
  // The records go whatever stays on the disk; the user hears of the first file left there.
  std::expected<void, std::string> removed;
  for (const auto& [destination, id] : cleanup) {
    if (auto gone = remove_partial_download(destination, id); !gone && removed)
      removed = std::move(gone);
  }
  settle_all(app_.state(), completed);
  if (auto saved = commit(Wake::yes); !saved)
    return saved;
  return removed;
}

std::expected<void, std::string> DownloadQueue::remove_task(std::string_view task_id) {
  return remove_matching([&](const DownloadTask& t) { return t.id == task_id; });
}

std::expected<void, std::string> DownloadQueue::remove_package(std::string_view package_key) {
  return remove_matching([&](const DownloadTask& t) { return is_in_package(t, package_key); });
}

std::expected<void, std::string> DownloadQueue::clear_all() {
  return remove_matching([](const DownloadTask&) { return true; });
}

std::expected<void, std::string> DownloadQueue::clear_completed() {
  const auto is_completed = [](const DownloadTask& t) { return t.status == TaskStatus::completed; };
  std::vector<GoneCompleted> completed;
  {
    auto data = app_.state().state.write();
    completed = take_completed(*data, is_completed);
    std::erase_if(data->downloads, is_completed);
  }
  settle_all(app_.state(), completed);
  return commit(Wake::no);
}

DownloadQueue::Pass DownloadQueue::claim_queued() {
  Pass pass;
  {
    auto data = app_.state().state.write();
    const std::uint64_t running = data->running_downloads.size();
    if (data->max_concurrent_downloads <= running)
      return pass;
    const std::uint64_t free_slots = data->max_concurrent_downloads - running;
    pass.credentials = data->tokens;
    std::optional<DownloadPlaces> places;
    for (auto& task : data->downloads) {
      if (pass.claims.size() >= free_slots)
        break;
      auto flag =
          claim_queued_task(data->running_downloads, task.id, task.status, TaskStatus::downloading);
      if (!flag)
        continue;
      task.error_message.reset();
      if (!places)
        places.emplace(data->downloads);
      pass.claims.push_back(DownloadClaim{clone_download_task(task), std::move(*flag),
                                          places->of(task).package_folder});
    }
  }
  if (!pass.claims.empty())
    app_.state().bump_revision();
  return pass;
}

void DownloadQueue::finish(const DownloadClaim& claim, const DownloadOutcome& outcome) {
  end_transfer(claim, outcome, Wake::yes);
}

void DownloadQueue::fail_unstarted(const DownloadClaim& claim, std::string error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  end_transfer(claim, DownloadOutcome::failed(std::move(error)), Wake::no);
}

void DownloadQueue::end_transfer(const DownloadClaim& claim, const DownloadOutcome& outcome,
                                 Wake wake) {
  const std::string& id = claim.task.id;
  const DownloadPlace place{claim.task.destination_path, claim.package_folder};
  bool removed = false;
  std::optional<FinishedDownload> finished;
  // The record of a file that waits for its move is saved before the move: once moved, only that
  // record tells the next start that the file at the destination is the download, should the
  // process end before "completed" is saved. Then the lock is taken again; where hard links work
  // nothing waits, and the end takes one hold of it.
  bool saved_waiting = false;
  const auto record_end = [&] {
    auto data = app_.state().state.write();
    if (outcome.end == DownloadOutcome::End::completed && !saved_waiting &&
        waits_for_move(*data, id))
      return false;
    data->running_downloads.erase(id);
    const auto it = std::ranges::find(data->downloads, id, &DownloadTask::id);
    if (it == data->downloads.end()) {
      removed = true;
      finished = take_finished(*data, id);
      return true;
    }
    it->speed = 0;
    switch (outcome.end) {
      case DownloadOutcome::End::completed: {
        // "completed" only once the file is at its name: a file that waits for its move is moved
        // first, within this hold of the lock.
        std::optional<std::string> error;
        if (waits_for_move(*data, id)) {
          const auto waiting = take_finished(*data, id);
          auto settled =
              settle_partial_name(app_.state(), Moment::transfer_end, true, place, id, &*waiting);
          if (!settled)
            error = std::move(settled.error());
          else if (!settled->error.empty())
            error = std::move(settled->error);
        }
        if (error) {
          it->status = TaskStatus::failed;
          it->error_message = std::move(error);
          break;
        }
        it->status = TaskStatus::completed;
        it->downloaded_bytes = it->total_bytes;
        it->error_message.reset();
        mark_completed(app_.state(), *data, id);
        break;
      }
      case DownloadOutcome::End::stopped:
        break;
      case DownloadOutcome::End::failed:
        if (!claim.cancel->load(std::memory_order_acquire)) {
          it->status = TaskStatus::failed;
          it->error_message = outcome.error;
        }
        break;
    }
    return true;
  };
  while (!record_end()) {
    if (auto saved = save_state(app_.state()); !saved)
      std::fprintf(stderr, "%s\n", saved.error().c_str());
    saved_waiting = true;
  }
  // The slot is free: the next task starts while this end is saved, so that the ends of many
  // short transfers meet in one save instead of each waiting for a save of its own.
  if (wake == Wake::yes)
    app_.notify_download_queue();
  // Removed after it finished: as a removal a moment later would find it, the file in place.
  if (removed && finished) {
    if (auto settled =
            settle_partial_name(app_.state(), Moment::removal, true, place, id, &*finished);
        !settled)
      std::fprintf(stderr, "%s\n", settled.error().c_str());
  } else if (removed) {
    // The removal has returned: its line is printed, with no one left to tell.
    (void)remove_partial_download(claim.task.destination_path, id);
  }
  // A second name goes with the first save that holds "completed", this one or a later one.
  if (auto saved = save_state(app_.state()); !saved)
    std::fprintf(stderr, "%s\n", saved.error().c_str());
  app_.state().bump_revision();
}

}  // namespace vantoria
