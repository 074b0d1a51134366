#pragma once
// What a finished download's partial name means, and what is done with it: one table for every
// place that decides (the start-up, a worker that finds its file placed, the end of a transfer, a
// save that wrote "completed", the removal of a completed task), and the file work of each
// decision. What the disk shows decides; this run's record (FinishedDownloads in StateData) stands
// in for what it cannot show: the role of the partial name (where the record says "second name"
// the folder takes hard links), and that the partial name still is the file the worker wrote.
// Nothing replaces or deletes a file that the engine cannot prove is its own.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "downloader/download_place.h"
#include "state/app_state.h"

namespace vantoria {

enum class Moment {
  start_up,  // a loaded task, before any transfer; with the record of a file that waited for its
             // move, saved before the move
  // A started task (never completed) finds its destination already placed, its file moved there
  // before a kill, or its move's claim there; with the saved record its start-up kept.
  worker,
  // A finished transfer whose file waits under its partial name for its move, met under the state
  // lock's write side: the move and "completed" are one step.
  transfer_end,
  saved,    // a save wrote "completed" for a second name of this run
  removal,  // a completed task goes, or one removed while it finished
};

enum class Action {
  nothing,         // every file stays as it is
  complete,        // the task is completed; the partial name goes with the save that holds that
  refuse,          // the task fails: the file at its partial name is not the engine's own
  remove_partial,  // the partial name goes: a second name, or the file of a task that goes
  move,            // the file is moved onto the destination, over nothing but the engine's claim
  fail_blocked,    // the task fails "A file already exists at {}" and keeps its partial file
  fail_replaced,   // the task fails: its partial name is not the file the worker wrote
  complete_moved,  // the task is completed: its file was moved into place before a kill
};

// A file that waits for its move, and its folder, held open from the worker's finish until the
// move: the kernel cannot forget them meanwhile, so a drive that numbers its files as it reads them
// in (exFAT, FAT, FUSE) shows one number at every look of one finish, and the end of the transfer
// works in the folder the worker had open.
struct FinishPin {
  OpenPlace place;
  UniqueFd file;
};

// The record of `file` (a look at the finished file) in `open`, a second name of the destination.
[[nodiscard]] FinishedDownload describe_finished(const OpenPlace& open, const DownloadPlace& place,
                                                 const struct stat& file);

// Holds `file` (a descriptor of the finished file) and the folder of `open`; null when no
// descriptor is left, and the record then goes by the version alone.
[[nodiscard]] std::shared_ptr<const FinishPin> pin_finish(const OpenPlace& open, int file);

// Whether `entry`, found now, is the file `recorded` names: the same version (platform/
// file_version.h) and, while a pin holds it, that very file. `folder` is the open folder it is in.
[[nodiscard]] bool is_recorded_file(const FinishedDownload& recorded, const struct stat& entry,
                                    int folder);

struct Decision {
  Action action = Action::nothing;
  std::string error;  // refuse and the failures: the task's error text
  // complete, move and complete_moved: the file (for complete, the record it gets until
  // "completed" is saved).
  std::optional<FinishedDownload> file;
};

// Decides for the task at `moment` (`completed`: what its record says; true for a task removed as
// it finished) and does the file work of the decision; `recorded` is this run's record of it (at
// start-up, the saved record of a file that waited for its move). A record with a pin is settled
// in the folder the pin holds. An error: the file work failed, and the files are as they were.
[[nodiscard]] std::expected<Decision, std::string> settle_partial_name(
    AppState& app, Moment moment, bool completed, const DownloadPlace& place,
    const std::string& task_id, const FinishedDownload* recorded);
// The same in a place the caller has open.
[[nodiscard]] std::expected<Decision, std::string> settle_partial_name_in(
    AppState& app, Moment moment, bool completed, const OpenPlace& open, const DownloadPlace& place,
    const std::string& task_id, const FinishedDownload* recorded);

// The record, under the state lock's write side. Remembering sets the release that saves call.
void remember_finished(StateData& data, const std::string& task_id, FinishedDownload entry);
[[nodiscard]] std::optional<FinishedDownload> take_finished(StateData& data,
                                                            std::string_view task_id);
// "completed" was just recorded for the task: a second name goes with the first save that holds
// it, whoever asks for that save. A file that waits for its move stays for transfer_end.
void mark_completed(AppState& app, StateData& data, std::string_view task_id);
// Whether the task's file waits under its partial name for its move (where hard links are refused).
[[nodiscard]] bool waits_for_move(const StateData& data, std::string_view task_id);
// A copy of that record, if it does.
[[nodiscard]] std::optional<FinishedDownload> waiting_for_move(const StateData& data,
                                                               std::string_view task_id);
// Whether a download other than `task_id` waits for its move onto that name of that folder. Only a
// file whose finish holds its folder open claims a name: a loaded record's numbers are not the
// folder's now.
[[nodiscard]] bool is_claimed_by_another(const StateData& data, const struct stat& folder,
                                         std::string_view file_name, std::string_view task_id);

}  // namespace vantoria
