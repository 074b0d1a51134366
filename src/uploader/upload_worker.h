#pragma once
// The upload worker: sends one local file into Drive for one claimed task, in one multipart
// request (up to 5 MiB without a stored session) or through a resumable session. It reads the
// cancel flag before each request and while it waits to retry; a request under way runs to its
// end. It holds no lock between its steps.

#include <string>

#include "uploader/upload_run.h"

namespace vantoria {

inline constexpr std::uint64_t kMultipartLimit = 5 * 1024 * 1024;

[[nodiscard]] UploadOutcome upload_file(const AppHandle& app, net::HttpClient& http,
                                        const std::string& access_token, const UploadJob& job,
                                        const CancelFlag& cancel,
                                        const UploadTiming& timing = real_upload_timing());

}  // namespace vantoria
