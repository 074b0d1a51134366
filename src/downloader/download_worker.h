#pragma once
// The download worker: brings one Drive file onto the disk for one claimed task, resuming from its
// partial file, and puts it at the destination only when it is complete. What the attempt does to
// the partial file is PartialDownload's: a file that is not what the engine wrote is never
// resumed, and one that is no prefix of the file the Drive holds now (another version) is emptied
// and asked for again from the first byte. A partial file found at the start of a run is resumed
// only where the saved record confirms its size (DownloadTask::size_confirmed). It never refreshes
// credentials.

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "downloader/progress_pacer.h"
#include "net/http_client.h"

namespace vantoria {

struct DownloadJob {
  std::string task_id;
  std::string file_id;
  std::string destination;
  std::uint64_t total_bytes = 0;
  // The scheduler's credentials snapshot; nullopt when signed out.
  std::optional<GoogleTokens> credentials;
  // The package's own folder, below which no link is followed; empty for a single file.
  std::string package_folder;
  // What the task's last attempt of this run left at the partial name (DownloadTask::partial_left).
  std::optional<PartialFileLeft> partial_left;
  // DownloadTask::size_confirmed: with no attempt of this run behind it, a partial file is
  // resumed only then.
  bool size_confirmed = false;
};

struct DownloadOutcome {
  enum class End { completed, stopped, failed };
  End end = End::failed;
  std::string error;  // failed only

  [[nodiscard]] static DownloadOutcome completed() { return {End::completed, {}}; }
  [[nodiscard]] static DownloadOutcome stopped() { return {End::stopped, {}}; }
  [[nodiscard]] static DownloadOutcome failed(std::string error) {
    return {End::failed, std::move(error)};
  }
};

[[nodiscard]] DownloadOutcome download_file(const AppHandle& app, net::HttpClient& http,
                                            const DownloadJob& job, const CancelFlag& cancel,
                                            const SteadyNow& now = std::chrono::steady_clock::now);

}  // namespace vantoria
