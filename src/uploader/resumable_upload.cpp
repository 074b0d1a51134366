#include "uploader/resumable_upload.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/utf8_text.h"
#include "state/state_file.h"
#include "uploader/local_file_version.h"
#include "uploader/upload_responses.h"

namespace vantoria {

namespace {

constexpr auto kSessionRequestTimeout = std::chrono::seconds(30);
constexpr auto kFirstRetryWait = std::chrono::milliseconds(600);
constexpr int kMaxFailures = 4;

// A session holds the bytes of one version of the file, the one recorded with its address. Any
// other version, found at the start or before a chunk, is sent whole in a new session; the old
// one is left unfinished, so Drive never makes a file of it. A session stored without a version
// is taken to hold the file as it is found, and that version is recorded from then on.
class ResumableSession {
 public:
  ResumableSession(const UploadRun& run, UniqueFd file, const FileVersion& opened)
      : run_(run),
        file_(std::move(file)),
        size_(run.progress.file_size),
        chunk_size_(chunk_size_for(size_)),
        version_(opened) {
    // A stored address elsewhere than the configured Google host never receives a byte: a new
    // session takes its place.
    if (run.job.session_url && is_upload_host_address(run.app, *run.job.session_url)) {
      session_ = run.job.session_url;
      status_query_due_ = true;
      session_holds_version_ =
          !run.job.file_version || is_recorded_version(*run.job.file_version, opened);
    }
  }

  UploadOutcome run() {
    for (;;) {
      if (run_.cancelled()) {
        if (!status_query_due_)
          run_.report(offset_, 0);
        return UploadOutcome::stopped();
      }
      if (!session_) {
        if (auto created = create_session(); !created)
          return UploadOutcome::failed(created.error());
        offset_ = 0;
        status_query_due_ = false;
      } else if (status_query_due_) {
        auto answer = query_status();
        if (!answer)
          return UploadOutcome::failed(answer.error());
        if (answer->kind == UploadResponseKind::Kind::complete)
          return UploadOutcome::completed();
        if (answer->kind == UploadResponseKind::Kind::expired) {
          if (failures_ > 3)
            return UploadOutcome::failed("Google Drive repeatedly expired the upload session");
          ++failures_;
          session_.reset();
          continue;
        }
        // Finished before the file changed, the session holds one version; unfinished, it may
        // hold the first bytes of another.
        if (!session_holds_version_) {
          session_.reset();
          continue;
        }
        record_version();
        offset_ = answer->next_offset;
        run_.report(offset_, 0);
      }
      if (auto end = follow_file_version())
        return *end;
      if (!session_)
        continue;
      if (auto end = send_chunk())
        return *end;
    }
  }

 private:
  [[nodiscard]] std::expected<void, std::string> create_session() {
    net::Request request;
    request.method = "POST";
    request.url =
        run_.app.state().endpoints.google_api + "/upload/drive/v3/files?uploadType=resumable";
    request.follow_redirects = false;
    request.timeout = kSessionRequestTimeout;
    request.headers = {{"Authorization", "Bearer " + run_.access_token},
                       {"X-Upload-Content-Type", run_.mime_type},
                       {"X-Upload-Content-Length", std::to_string(size_)},
                       {"Content-Type", "application/json; charset=UTF-8"}};
    request.body = upload_metadata_json(run_.job.name, run_.job.folder_id);
    auto response = run_.http.send(request);
    if (!response) {
      return std::unexpected(fmt::format("Failed to initiate upload session: {} for url ({})",
                                         response.error().message, request.url));
    }
    if (response->status < 200 || response->status > 299) {
      return std::unexpected(fmt::format("Google Drive returned error initiating upload: {}",
                                         to_valid_utf8(response->body)));
    }
    const auto location = response->header("Location");
    if (!location)
      return std::unexpected("No Location header in Google Drive resumable response");
    if (!is_visible_header_text(*location)) {
      return std::unexpected("Invalid Location header string: failed to convert header to a str");
    }
    if (!is_upload_host_address(run_.app, *location))
      return std::unexpected("Google Drive returned an upload session address on another host");
    std::string address(*location);

    {
      auto data = run_.app.state().state.write();
      const auto it = std::ranges::find(data->uploads, run_.job.task_id, &UploadTask::id);
      if (it == data->uploads.end())
        return std::unexpected("Upload was removed");
      it->session_url = address;
      it->file_version = SessionFileVersion{version_, true};
      it->uploaded_bytes = 0;
    }
    if (auto saved = save_state(run_.app.state()); !saved)
      return std::unexpected(saved.error());
    session_ = std::move(address);
    session_holds_version_ = true;
    version_recorded_ = true;
    return {};
  }

  // A stored session continued: its task records the version the run sends, whole with its
  // change time, so that every later run checks against it. Saved with the task's next save.
  void record_version() {
    const SessionFileVersion version{version_, true};
    if (version_recorded_ || run_.job.file_version == version)
      return;
    version_recorded_ = true;
    auto data = run_.app.state().state.write();
    const auto it = std::ranges::find(data->uploads, run_.job.task_id, &UploadTask::id);
    if (it != data->uploads.end() && it->session_url == session_)
      it->file_version = version;
  }

  [[nodiscard]] std::expected<UploadResponseKind, std::string> query_status() {
    net::Request request;
    request.method = "PUT";
    request.url = *session_;
    request.follow_redirects = false;
    request.timeout = kSessionRequestTimeout;
    request.headers = {{"Content-Range", fmt::format("bytes */{}", size_)}};
    auto response = run_.http.send(request);
    if (!response) {
      return std::unexpected(
          fmt::format("Failed to query upload status: {}", response.error().message));
    }
    return classify_upload_response(response->status, response->headers, size_);
  }

  // Before each chunk: another version drops the session, so that the loop sends the file whole
  // in a new one. A save by rename leaves this descriptor on the old file: the path is opened
  // again, and what it names now is the version sent. A file of another size fails the run.
  [[nodiscard]] std::optional<UploadOutcome> follow_file_version() {
    auto now = check_open_file(file_.get(), size_);
    if (now && *now == version_)
      return std::nullopt;
    if (!now && now.error() != kFileChanged)
      return UploadOutcome::failed(now.error());
    auto reopened = open_for_reading(run_.job.file_path);
    if (!reopened)
      return UploadOutcome::failed(fmt::format("Failed to open file: {}", reopened.error()));
    auto fresh = check_open_file(reopened->get(), size_);
    if (!fresh)
      return UploadOutcome::failed(fresh.error());
    if (version_rereads_ == kMaxVersionRereads)
      return UploadOutcome::failed(std::string(kKeptChanging));
    ++version_rereads_;
    file_ = std::move(*reopened);
    version_ = *fresh;
    session_.reset();
    offset_ = 0;
    status_query_due_ = false;
    return std::nullopt;
  }

  // One chunk from the current offset; an outcome ends the run, nothing means "go on".
  [[nodiscard]] std::optional<UploadOutcome> send_chunk() {
    const std::uint64_t length = std::min(size_ - offset_, chunk_size_);
    if (run_.cancelled()) {
      run_.report(offset_, 0);
      return UploadOutcome::stopped();
    }

    const auto started = run_.timing.now();
    net::Request request;
    request.method = "PUT";
    request.url = *session_;
    request.follow_redirects = false;
    // An empty file has no byte range to name.
    request.headers = {{"Content-Range", length == 0 ? fmt::format("bytes */{}", size_)
                                                     : fmt::format("bytes {}-{}/{}", offset_,
                                                                   offset_ + length - 1, size_)},
                       {"Content-Type", run_.mime_type}};
    // The chunk that ends the upload is held back when the file changed while it was read.
    FileRange range{file_.get(), offset_, length, std::nullopt};
    if (offset_ + length == size_)
      range.version = version_;
    const auto body =
        std::make_shared<ChunkBodyStream>(run_.progress, range, 0, length, offset_, run_.timing);
    attach_chunk_body(request, body);
    auto response = run_.http.send(request);
    if (!response) {
      // The next pass asks how far Drive got, and the file check before the chunk decides.
      if (body->file_changed()) {
        status_query_due_ = true;
        return std::nullopt;
      }
      if (body->read_error())
        return UploadOutcome::failed(*body->read_error());
      return retry(fmt::format("Network failure during upload: {}", response.error().message));
    }
    const long status = response->status;
    if (status == 429 || (status >= 500 && status <= 599))
      return retry(upload_status_error(status));

    auto answer = classify_upload_response(status, response->headers, size_);
    if (!answer) {
      run_.report(offset_, 0);
      return UploadOutcome::failed(answer.error());
    }
    const auto elapsed = run_.timing.now() - started;
    switch (answer->kind) {
      case UploadResponseKind::Kind::complete:
        run_.report(size_, upload_speed(length, elapsed));
        return UploadOutcome::completed();
      case UploadResponseKind::Kind::incomplete: {
        const std::uint64_t next = answer->next_offset;
        if (next <= offset_ || next > offset_ + length)
          return retry(std::nullopt);
        const std::uint64_t speed = upload_speed(next - offset_, elapsed);
        offset_ = next;
        run_.report(offset_, speed);
        failures_ = 0;
        status_query_due_ = false;
        return std::nullopt;
      }
      case UploadResponseKind::Kind::expired:
        if (failures_ <= 3) {
          ++failures_;
          session_.reset();
          return std::nullopt;
        }
        return retry(std::nullopt);
    }
    return std::nullopt;
  }

  [[nodiscard]] std::optional<UploadOutcome> retry(std::optional<std::string> failure) {
    last_failure_ = std::move(failure);
    run_.report(offset_, 0);
    if (failures_ >= kMaxFailures)
      return UploadOutcome::failed(no_progress_error(last_failure_));
    if (run_.timing.wait_unless_cancelled(kFirstRetryWait * (1 << failures_), run_.cancel))
      return UploadOutcome::stopped();
    ++failures_;
    status_query_due_ = true;
    last_failure_.reset();
    return std::nullopt;
  }

  const UploadRun& run_;
  UniqueFd file_;
  std::uint64_t size_;
  std::uint64_t chunk_size_;
  std::uint64_t offset_ = 0;
  FileVersion version_;  // what this run sends, and what a session it creates records
  std::optional<std::string> session_;
  bool session_holds_version_ = false;
  bool version_recorded_ = false;  // the task records `version_` with `session_`
  bool status_query_due_ = false;
  int version_rereads_ = 0;
  int failures_ = 0;
  std::optional<std::string> last_failure_;
};

}  // namespace

UploadOutcome send_resumable(const UploadRun& run) {
  auto file = open_for_reading(run.job.file_path);
  if (!file)
    return UploadOutcome::failed(fmt::format("Failed to open file: {}", file.error()));
  const auto opened = check_open_file(file->get(), run.progress.file_size);
  if (!opened)
    return UploadOutcome::failed(opened.error());
  return ResumableSession(run, std::move(*file), *opened).run();
}

}  // namespace vantoria
