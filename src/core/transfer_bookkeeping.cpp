/*
 * Claims queued tasks, records the progress of workers and builds the snapshot of both lists.
 * Progress is written under the state's write lock and ends by raising the revision. The snapshot
 * compares that revision under the read lock, so a poller that sends back its last number gets the
 * lists only when the number differs.
 */
#include "core/transfer_bookkeeping.h"

#include <algorithm>
#include <thread>

#include "state/records_json.h"

namespace vantoria {

void serialize_transfer_progress(JsonWriter& out, const TransferProgress& p) {
  out.begin_object()
      .field("task_id", p.task_id)
      .field("task_type", p.task_type)
      .field("transferred_bytes", p.transferred_bytes)
      .field("total_bytes", p.total_bytes)
      .field("speed", p.speed);
  serialize_task_status_field(out, p.status);
  out.field("error", p.error).end_object();
}

std::optional<CancelFlag> claim_queued_task(std::map<std::string, CancelFlag>& running,
                                            const std::string& task_id, TaskStatus& status,
                                            TaskStatus running_status) {
  if (status != TaskStatus::queued)
    return std::nullopt;
  // The previous transfer of this id has not wound down yet; its end wakes the queue again.
  if (running.contains(task_id))
    return std::nullopt;
  // The map and the caller share this one flag, so setting it through the map reaches the transfer
  // that was claimed.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  running.emplace(task_id, flag);
  status = running_status;
  return flag;
}

void update_task_progress(const AppHandle& app, const TransferProgress& progress) {
  AppState& state = app.state();
  auto data = state.state.write();
  if (progress.task_type == "upload") {
    // A task removed meanwhile is not found; its report is then dropped, though the revision still
    // rises.
    auto it = std::ranges::find(data->uploads, progress.task_id, &UploadTask::id);
    if (it != data->uploads.end()) {
      it->uploaded_bytes = progress.transferred_bytes;
      it->total_bytes = progress.total_bytes;
      // The byte counts above are stored in any status, so a late report after a pause still
      // counts. Speed is taken only while uploading, so that report cannot give a stopped task a
      // speed again.
      if (it->status == TaskStatus::uploading) {
        it->speed = progress.speed;
        if (progress.speed != 0) {
          std::string payload;
          JsonWriter out(payload);
          serialize_transfer_progress(out, progress);
          app.emit("upload-progress", std::move(payload));
        }
      }
    }
  } else {
    // Downloads emit no event here; their progress reaches the front end through the snapshot.
    auto it = std::ranges::find(data->downloads, progress.task_id, &DownloadTask::id);
    if (it != data->downloads.end()) {
      it->downloaded_bytes = progress.transferred_bytes;
      it->total_bytes = progress.total_bytes;
      if (it->status == TaskStatus::downloading)
        it->speed = progress.speed;
    }
  }
  // data still holds the write lock here, so no reader can pair the new numbers with the old
  // revision.
  state.bump_revision();
}

std::string transfer_snapshot_json(AppState& app, std::uint64_t revision) {
  std::uint64_t current = 0;
  std::vector<DownloadTask> downloads;
  std::vector<UploadTask> uploads;
  {
    auto data = app.state.read();
    current = app.revision.load(std::memory_order_acquire);
    // Tested for equality, not order: a caller that sends 7 while the current revision is 3 gets
    // the full lists.
    if (current == revision)
      return "null";
    // Copied so that the slower JSON writing below runs without the lock and does not hold up
    // workers reporting progress.
    downloads = data->downloads;
    uploads = data->uploads;
  }
  std::string text;
  // Only an estimate to spare reallocations: three downloads and one upload reserve 512 * 4 + 64 =
  // 2112 bytes, and longer text still grows the string.
  text.reserve(512 * (downloads.size() + uploads.size()) + 64);
  JsonWriter out(text);
  out.begin_object().field("revision", current).key("downloads");
  serialize_download_task_list(out, downloads);
  out.key("uploads");
  serialize_upload_task_list(out, uploads);
  out.end_object();
  return text;
}

void wait_for_cancel(const CancelFlag& flag) {
  while (!flag->load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vantoria
