#pragma once
// One run of the upload worker: what it was given, and the pieces both ways of sending (one
// multipart request, or a resumable session) share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "net/http_client.h"
#include "state/records.h"
#include "uploader/local_file_version.h"
#include "uploader/upload_progress.h"
#include "uploader/upload_timing.h"

namespace vantoria {

struct UploadOutcome {
  enum class End { completed, stopped, failed };
  End end = End::failed;
  std::string error;  // failed only

  [[nodiscard]] static UploadOutcome completed() { return {End::completed, {}}; }
  [[nodiscard]] static UploadOutcome stopped() { return {End::stopped, {}}; }
  [[nodiscard]] static UploadOutcome failed(std::string error) {
    return {End::failed, std::move(error)};
  }
  bool operator==(const UploadOutcome&) const = default;
};

// The task's fields the worker reads, as they were when the scheduler claimed it.
struct UploadJob {
  std::string task_id;
  std::string name;
  std::string file_path;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> session_url;
  std::optional<std::string> folder_id;
  std::optional<SessionFileVersion> file_version;  // the version the stored session holds
  std::optional<SessionSentBytes> sent_bytes;      // and the bytes of it Drive acknowledged
  std::optional<SessionSentProof> sent_proof;      // and of the chunk sent after them
  std::optional<QueuedFile> queued_file;           // what file_path led to when it was queued
};

[[nodiscard]] UploadJob upload_job_of(const UploadTask& task);

struct UploadRun {
  const AppHandle& app;
  net::HttpClient& http;
  const std::string& access_token;
  const UploadJob& job;
  const CancelFlag& cancel;
  const UploadTiming& timing;
  std::string mime_type;
  UploadProgressContext progress;

  [[nodiscard]] bool cancelled() const { return cancel->load(std::memory_order_acquire); }
  void report(std::uint64_t transferred, std::uint64_t speed) const {
    report_upload_progress(progress, transferred, speed);
  }
};

// The new file's metadata as compact JSON: `name`, then `parents` when the trimmed folder id is
// not empty.
[[nodiscard]] std::string upload_metadata_json(const std::string& name,
                                               const std::optional<std::string>& folder_id);

// Whether an address is on the configured Google API host (same origin): file bytes and status
// queries go nowhere else.
[[nodiscard]] bool is_upload_host_address(const AppHandle& app, std::string_view address);

}  // namespace vantoria
