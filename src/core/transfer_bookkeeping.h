#pragma once
// Keeps the task lists, the running transfers and the front end in step: the one claim rule of
// both schedulers, the one way a worker writes its progress, and the snapshot the front end polls.
// None of them saves: claims and progress live in memory until the next save.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "state/json_writer.h"

namespace vantoria {

struct TransferProgress {
  std::string task_id;
  std::string task_type;  // "download" or "upload"
  std::uint64_t transferred_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t speed = 0;
  TaskStatus status = TaskStatus::downloading;
  std::optional<std::string> error;
};

void serialize_transfer_progress(JsonWriter& out, const TransferProgress& progress);

// Claims a queued task that is not running yet: a new cancel flag enters the map under the id and
// the status becomes `running_status`. The caller holds the state lock's write side.
[[nodiscard]] std::optional<CancelFlag> claim_queued_task(
    std::map<std::string, CancelFlag>& running, const std::string& task_id, TaskStatus& status,
    TaskStatus running_status);

// Writes a worker's report into its task (speed only while it still transfers), raises the revision
// and, for an upload still uploading at a speed above 0, emits "upload-progress".
void update_task_progress(const AppHandle& app, const TransferProgress& progress);

// The snapshot's JSON text, or "null" when `revision` is the current one.
[[nodiscard]] std::string transfer_snapshot_json(AppState& app, std::uint64_t revision);

// Returns once the flag is set; reads it at once and then every 50 ms.
void wait_for_cancel(const CancelFlag& flag);

}  // namespace vantoria
