#include "uploader/upload_scheduler.h"

#include "uploader/upload_credentials.h"
#include "uploader/upload_worker.h"

namespace vantoria {

namespace {

UploadOutcome checked_upload(const AppHandle& app, net::HttpClient& http, const UploadClaim& claim,
                             const UploadTiming& timing) {
  auto credentials = get_upload_credentials(app);
  if (!credentials)
    return UploadOutcome::failed(credentials.error());
  // Byte for byte: an upload runs only under the account that queued it.
  if (claim.task.account_email && credentials->email != claim.task.account_email)
    return UploadOutcome::failed("Sign in to the Google account that queued this upload");
  return upload_file(app, http, credentials->access_token, upload_job_of(claim.task), claim.cancel,
                     timing);
}

}  // namespace

void run_upload_task(const AppHandle& app, const std::shared_ptr<net::HttpClient>& http,
                     const UploadClaim& claim, const UploadTiming& timing) {
  const UploadOutcome outcome = checked_upload(app, *http, claim, timing);
  UploadQueue(app).finish(claim, outcome);
}

void run_upload_scheduler(const AppHandle& app, std::shared_ptr<WakeChannel> wake,
                          UploadTiming timing) {
  UploadQueue queue(app);
  while (wake->receive()) {
    for (auto& claim : queue.claim_queued()) {
      auto started = app.try_spawn([app, http = app.state().http, claim, timing] {
        run_upload_task(app, http, claim, timing);
      });
      if (!started)
        queue.fail_unstarted(claim, "Could not start the upload: " + started.error());
    }
  }
}

}  // namespace vantoria
