#pragma once
// The upload scheduler: one long-lived loop that makes one pass per wake-up message, claiming
// queued tasks up to the limit while signed in and starting one transfer task per claim.

#include <memory>

#include "core/app_handle.h"
#include "core/wake_channel.h"
#include "uploader/upload_queue.h"

namespace vantoria {

// Runs passes until the channel is closed.
void run_upload_scheduler(const AppHandle& app, std::shared_ptr<WakeChannel> wake,
                          UploadTiming timing = real_upload_timing());

// One transfer: credentials, the account check, the worker, then UploadQueue::finish.
void run_upload_task(const AppHandle& app, const std::shared_ptr<net::HttpClient>& http,
                     const UploadClaim& claim, const UploadTiming& timing = real_upload_timing());

}  // namespace vantoria
