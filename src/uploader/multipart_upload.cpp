/*
 * Sends a whole file to Drive in one POST. `send_multipart` opens the source, `read_upload_file`
 * returns its bytes once they are proven to be one version, and `build_multipart_body` wraps them
 * between the metadata and the closing boundary. The attempts then stream that one immutable body,
 * so a change to the file after reading cannot alter what a retry sends. Of the answers only a 429
 * is tried again; a network error without a status or any other error status ends the run.
 */
#include "uploader/multipart_upload.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "net/http_status.h"
#include "platform/random_id.h"
#include "platform/utf8_text.h"
#include "uploader/local_file_version.h"
#include "uploader/upload_source.h"
#include "uploader/version_proof.h"

namespace vantoria {

namespace {

// Counts the first try too, so at most three waits come between attempts.
constexpr int kAttempts = 4;
constexpr auto kFirstRateLimitWait = std::chrono::milliseconds(500);

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace

namespace {

// Up to `limit` bytes of the open file from its start.
std::expected<std::string, std::string> read_from_start(int fd, std::size_t limit) {
  std::string bytes;
  bytes.resize(limit);
  std::size_t filled = 0;
  // `pread` may return less than asked, so the loop goes on until the buffer is full or the file
  // ends. It takes an explicit offset, so every call of this function starts at byte 0, whatever
  // was read before.
  while (filled < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(fmt::format("Failed to read file: {}", std::strerror(errno)));
    if (n == 0)
      break;
    filled += static_cast<std::size_t>(n);
  }
  // Cut to what was really read: a result shorter than `limit` means the file ended there.
  bytes.resize(filled);
  return bytes;
}

}  // namespace

// Each pass makes sure the open file is the one the path names, lets it rest, reads it and proves
// the bytes. Read errors return at once; a vanished path, another size or a failed proof leads to
// a wait and a new pass.
std::expected<std::string, UploadOutcome> read_upload_file(const UploadRun& run,
                                                           UploadSource& source,
                                                           std::uint64_t expected) {
  ChangeWaits waits(run.timing, run.cancel);
  for (;;) {
    bool size_differs = false;
    std::optional<std::string> gone;
    std::expected<std::string, std::string> bytes;
    // A save by rename put another file there: that one is the file now.
    if (source.path_moved_on()) {
      if (auto reopened = source.reopen(); !reopened) {
        if (!reopened.error().gone)
          return std::unexpected(UploadOutcome::failed(std::move(reopened.error().text)));
        // A vanished path is not final yet, as a new file may appear under it during the wait.
        // Until then the old open file is not read.
        gone = std::move(reopened.error().text);
      }
    }
    if (!gone) {
      // Read only once it has rested: a save between two of its writes reads the same twice.
      auto proof = RestingFile::await(source.fd(), waits, run.cancel);
      if (!proof) {
        return std::unexpected(proof.error().stopped
                                   ? UploadOutcome::stopped()
                                   : UploadOutcome::failed(std::move(proof.error().text)));
      }
      // The extra byte shows growth: with 10 expected, a file of 12 gives 11 bytes and one cut to
      // 7 gives 7, so both differ from 10.
      bytes = read_from_start(source.fd(), static_cast<std::size_t>(expected) + 1);
      if (!bytes)
        return std::unexpected(UploadOutcome::failed(std::move(bytes.error())));
      if (bytes->size() != expected) {
        size_differs = true;
      } else {
        // Hashes the bytes in memory, so the proof covers exactly what will be sent.
        ContentHash read;
        read.add(*bytes);
        const auto held = proof->holds(source.fd(), expected, read);
        if (!held) {
          return std::unexpected(
              UploadOutcome::failed(fmt::format("Failed to read file: {}", held.error())));
        }
        if (*held)
          return std::move(*bytes);
      }
    }
    switch (waits.wait()) {
      case ChangeWaits::After::look_again:
        break;
      case ChangeWaits::After::stopped:
        return std::unexpected(UploadOutcome::stopped());
      case ChangeWaits::After::gave_up:
        // A file of another size is returned as read: the size check names it.
        if (size_differs)
          return std::move(*bytes);
        return std::unexpected(UploadOutcome::failed(gone ? *gone : std::string(kKeptChanging)));
    }
  }
}

// The result has 41 characters, within the 70 that MIME allows for a boundary.
std::string new_multipart_boundary() {
  std::string hex = new_uuid_v4();
  std::erase(hex, '-');
  return "vantoria_" + hex;
}

MultipartBody build_multipart_body(std::string_view boundary, std::string_view metadata_json,
                                   std::string_view mime_type, std::string_view file_bytes) {
  std::string head = fmt::format(
      "--{0}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{1}\r\n--{0}\r\n"
      "Content-Type: {2}\r\n\r\n",
      boundary, metadata_json, mime_type);
  // The leading CRLF belongs to the boundary, not to the file, so the file's bytes arrive without
  // an added line end.
  const std::string tail = fmt::format("\r\n--{}--\r\n", boundary);
  MultipartBody body;
  // Both bounds are taken before `head` grows. A head of 200 bytes and a file of 1000 give 200 to
  // 1200, the end excluded, so progress leaves out the metadata and the tail.
  body.counted_start = head.size();
  body.counted_end = head.size() + file_bytes.size();
  head.reserve(head.size() + file_bytes.size() + tail.size());
  head.append(file_bytes);
  head.append(tail);
  body.bytes = std::make_shared<const std::string>(std::move(head));
  return body;
}

UploadOutcome send_multipart(const UploadRun& run) {
  const std::uint64_t size = run.progress.file_size;
  auto source = UploadSource::open(run.job.file_path, run.job.queued_file);
  if (!source)
    return UploadOutcome::failed(source.error().told("Failed to read file: "));
  auto file = read_upload_file(run, *source, size);
  if (!file) {
    // Stopped before an attempt: nothing of the file went out.
    if (file.error().end == UploadOutcome::End::stopped)
      run.report(0, 0);
    return file.error();
  }
  // `read_upload_file` hands back a file of another size as a success, so it has to be refused
  // here, before anything is sent.
  if (file->size() != size)
    return UploadOutcome::failed("The local file size changed after it was queued");

  // The body and the Content-Type header must carry the same boundary, so it is made once for all
  // attempts.
  const std::string boundary = new_multipart_boundary();
  const MultipartBody body = build_multipart_body(
      boundary, upload_metadata_json(run.job.name, run.job.folder_id), run.mime_type, *file);
  // The body holds its own copy; dropping this one avoids keeping the file in memory twice during
  // the requests and waits.
  file->clear();
  file->shrink_to_fit();

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (run.cancelled()) {
      run.report(0, 0);
      return UploadOutcome::stopped();
    }
    // Taken anew for each attempt, so the reported speed leaves out earlier attempts and their
    // waits.
    const auto started = run.timing.now();
    net::Request request;
    request.method = "POST";
    request.url =
        run.app.state().endpoints.google_api + "/upload/drive/v3/files?uploadType=multipart";
    request.follow_redirects = false;
    request.headers = {{"Authorization", "Bearer " + run.access_token},
                       {"Content-Type", "multipart/related; boundary=" + boundary}};
    attach_chunk_body(
        request, std::make_shared<ChunkBodyStream>(run.progress, body.bytes, body.counted_start,
                                                   body.counted_end, 0, run.timing));
    // The status decides: a 2xx ends the exchange before its body, so that a body cut off on the
    // way cannot turn a stored file into a failure (and a second copy at the next start).
    std::optional<long> status;
    std::string error_body;
    const net::StreamHandler handler{[&](const net::ResponseHead& head) {
                                       status = head.status;
                                       return !is_success(head.status);
                                     },
                                     [&](std::span<const char> piece) {
                                       error_body.append(piece.data(), piece.size());
                                       return true;
                                     }};
    // `streamed` may hold an error even after a 2xx, because the handler itself ended the
    // exchange. The status is therefore looked at first, and `streamed` only explains a missing
    // one.
    auto streamed = run.http.stream(request, handler);
    if (!status) {
      return UploadOutcome::failed(fmt::format("Network error during multipart upload: {}",
                                               streamed ? "no answer" : streamed.error().message));
    }
    if (is_success(*status)) {
      run.report(size, upload_speed(size, run.timing.now() - started));
      return UploadOutcome::completed();
    }
    // A 429 on the fourth attempt is not waited on; it fails below like any other error status,
    // with its body in the message.
    if (*status == 429 && attempt + 1 < kAttempts) {
      if (run.timing.wait_unless_cancelled(kFirstRateLimitWait * (1 << attempt), run.cancel))
        return UploadOutcome::stopped();
      continue;
    }
    // An error body that cannot be read whole counts as empty.
    if (!streamed)
      error_body.clear();
    return UploadOutcome::failed(fmt::format("Multipart upload failed ({}): {}",
                                             net::status_with_reason(*status),
                                             to_valid_utf8(error_body)));
  }
  return UploadOutcome::failed("Multipart upload failed");
}

}  // namespace vantoria
