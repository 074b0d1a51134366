/*
 * Turns each wake-up into one pass: the queue hands out claims, and each claim moves into a
 * spawned task that downloads the file and reports the outcome back to the queue. A claim whose
 * task cannot be spawned is reported from the loop instead.
 */
#include "downloader/download_scheduler.h"

#include "downloader/download_worker.h"

namespace vantoria {

void run_download_task(const AppHandle& app, const std::shared_ptr<net::HttpClient>& http,
                       std::optional<GoogleTokens> credentials, DownloadClaim claim) {
  const DownloadJob job{
      claim.task.id,           claim.task.file_id,       claim.task.destination_path,
      claim.task.total_bytes,  std::move(credentials),   claim.package_folder,
      claim.task.partial_left, claim.task.size_confirmed};
  const DownloadOutcome outcome = download_file(app, *http, job, claim.cancel);
  DownloadQueue(app).finish(claim, outcome);
}

void run_download_scheduler(const AppHandle& app, std::shared_ptr<WakeChannel> wake) {
  DownloadQueue queue(app);
  while (wake->receive()) {
    auto pass = queue.claim_queued();
    for (auto& claim : pass.claims) {
      // Copied first because the spawn below moves the claim away, and a failed spawn still has to
      // tell the queue which one it was.
      const DownloadClaim unstarted{claim.task, claim.cancel, claim.package_folder};
      auto started = app.try_spawn([app, http = app.state().http, credentials = pass.credentials,
                                    claim = std::move(claim)]() mutable {
        run_download_task(app, http, std::move(credentials), std::move(claim));
      });
      if (!started)
        queue.fail_unstarted(unstarted, "Could not start the download: " + started.error());
    }
  }
}

}  // namespace vantoria
