#pragma once
// The download scheduler: one long-lived loop that makes one pass per wake-up message, claiming
// queued tasks up to the limit and starting one transfer task per claim. No timer, no polling.

#include <memory>

#include "core/app_handle.h"
#include "core/wake_channel.h"
#include "downloader/download_queue.h"

namespace vantoria {

// Runs passes until the channel is closed.
void run_download_scheduler(const AppHandle& app, std::shared_ptr<WakeChannel> wake);

// One transfer: runs the worker, then records its outcome (DownloadQueue::finish).
void run_download_task(const AppHandle& app, const std::shared_ptr<net::HttpClient>& http,
                       std::optional<GoogleTokens> credentials, DownloadClaim claim);

}  // namespace vantoria
