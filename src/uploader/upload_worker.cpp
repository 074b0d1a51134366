/*
 * Checks that a job's path is acceptable and leads to a regular file of the expected size, then
 * gathers what a sender needs into one run and returns the outcome of the multipart or resumable
 * sender. A failed check ends the job before anything is sent.
 */
#include "uploader/upload_worker.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "uploader/multipart_upload.h"
#include "uploader/resumable_upload.h"
#include "uploader/upload_mime_type.h"
#include "uploader/upload_paths.h"

namespace vantoria {

UploadOutcome upload_file(const AppHandle& app, net::HttpClient& http,
                          const std::string& access_token, const UploadJob& job,
                          const CancelFlag& cancel, const UploadTiming& timing) {
  // A stored record may hold a path that no command would take; the system would read another file.
  if (auto checked = check_upload_path(job.file_path); !checked)
    return UploadOutcome::failed(std::move(checked.error()));
  struct stat info {};
  if (::stat(job.file_path.c_str(), &info) != 0)
    return UploadOutcome::failed(
        fmt::format("Failed to read file metadata: {}", std::strerror(errno)));
  // Progress is counted against `total_bytes`, so a file of another size cannot be sent under this
  // job.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != job.total_bytes)
    return UploadOutcome::failed(std::string(kFileChanged));

  const UploadRun run{app,
                      http,
                      access_token,
                      job,
                      cancel,
                      timing,
                      upload_mime_type(job.file_path),
                      UploadProgressContext{app, job.task_id, job.total_bytes}};
  // The limit is inclusive: 5,242,880 bytes go in one request, one byte more needs a session. A
  // stored session wins over the size, so an upload begun in one goes on there.
  if (job.total_bytes <= kMultipartLimit && !job.session_url)
    return send_multipart(run);
  return send_resumable(run);
}

}  // namespace vantoria
