#include "uploader/resumable_upload.h"

#include <algorithm>
#include <future>

#include <fmt/format.h>

#include "core/background_save.h"
#include "platform/utf8_text.h"
#include "state/state_file.h"
#include "uploader/local_file_version.h"
#include "uploader/upload_responses.h"
#include "uploader/upload_source.h"
#include "uploader/version_proof.h"

namespace vantoria {

namespace {

constexpr auto kSessionRequestTimeout = std::chrono::seconds(30);
constexpr auto kFirstRetryWait = std::chrono::milliseconds(600);
constexpr int kMaxFailures = 4;

// A session holds the bytes of one version of the file. What it was sent is hashed as it goes, and
// proven to be the file's bytes (version_proof.h) before the chunk that completes the Drive file,
// once more before that chunk's last piece leaves, after anything found changing, and when a
// stored session is continued. A change to bytes not yet sent keeps the session; a change to
// bytes already sent sends the file whole in a new one, and the old one is left unfinished, so
// Drive never makes a file of it.
class ResumableSession {
 public:
  ResumableSession(const UploadRun& run, UploadSource source, VersionProof proof)
      : run_(run),
        source_(std::move(source)),
        proof_(std::move(proof)),
        waits_(run.timing, run.cancel),
        size_(run.progress.file_size),
        chunk_size_(chunk_size_for(size_)) {
    // A stored address elsewhere than the configured Google host never receives a byte: a new
    // session takes its place.
    if (run.job.session_url && is_upload_host_address(run.app, *run.job.session_url)) {
      session_ = run.job.session_url;
      status_query_due_ = true;
      stored_unproven_ = true;
    }
  }

  // A save the session started has ended once the run is over, so that nothing it wrote lands
  // after the transfer's own save.
  ~ResumableSession() {
    if (pending_save_.valid())
      pending_save_.wait();
  }
  ResumableSession(const ResumableSession&) = delete;
  ResumableSession& operator=(const ResumableSession&) = delete;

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
        sent_ = ContentHash();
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
          drop_session();
          continue;
        }
        if (auto end = take_offset(answer->next_offset))
          return *end;
        if (!session_)
          continue;
        run_.report(offset_, 0);
      }
      if (auto end = check_file())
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
      it->file_version = SessionFileVersion{proof_.version(), true};
      it->sent_bytes = SessionSentBytes{0, ContentHash().digest(), proof_.settled()};
      it->uploaded_bytes = 0;
    }
    if (auto saved = save_state(run_.app.state()); !saved)
      return std::unexpected(saved.error());
    session_ = std::move(address);
    stored_unproven_ = false;
    return {};
  }

  // The bytes the session holds, recorded with it for a later run. Where the times can prove them,
  // the task's next save takes them; elsewhere only their hash can, so a save is started at once,
  // and a kill once it has landed still leaves a session that the next run continues.
  void record_sent() {
    {
      auto data = run_.app.state().state.write();
      const auto it = std::ranges::find(data->uploads, run_.job.task_id, &UploadTask::id);
      if (it == data->uploads.end() || it->session_url != session_)
        return;
      it->file_version = SessionFileVersion{proof_.version(), true};
      it->sent_bytes = SessionSentBytes{offset_, sent_.digest(), proof_.settled()};
    }
    if (proof_.settled())
      return;
    // One save at a time is enough: the one under way may have read the record before it changed.
    if (pending_save_.valid())
      pending_save_.wait();
    pending_save_ = save_state_in_background(run_.app);
  }

  // Drive holds the file up to `next`. The bytes up to there are taken as sent only where they
  // are proven to be the file's; else the file goes whole in a new session.
  [[nodiscard]] std::optional<UploadOutcome> take_offset(std::uint64_t next) {
    if (stored_unproven_) {
      stored_unproven_ = false;
      auto held = stored_session_bytes(proof_, source_.fd(), next, run_.job.file_version,
                                       run_.job.sent_bytes);
      if (!held)
        return UploadOutcome::failed(fmt::format("Failed to read chunk: {}", held.error()));
      if (!*held) {
        drop_session();
        return std::nullopt;
      }
      sent_ = std::move(**held);
      offset_ = next;
      record_sent();
      return std::nullopt;
    }
    if (next == offset_)
      return std::nullopt;
    // Part of a chunk whose answer was lost: what Drive kept of it is known only by reading it
    // again, and proven so only when the whole of what went out reads as it was sent.
    if (next > offset_ && attempt_ && next <= offset_ + attempt_->read) {
      ContentHash kept = sent_;
      ContentHash whole = sent_;
      const auto got_kept = add_file_range(kept, source_.fd(), offset_, next - offset_);
      const auto got_whole = add_file_range(whole, source_.fd(), offset_, attempt_->read);
      if (!got_kept || !got_whole) {
        return UploadOutcome::failed(fmt::format("Failed to read chunk: {}",
                                                 got_kept ? got_whole.error() : got_kept.error()));
      }
      if (*got_whole == attempt_->read && whole.digest() == attempt_->sent.digest()) {
        sent_ = std::move(kept);
        offset_ = next;
        record_sent();
        return std::nullopt;
      }
    }
    drop_session();
    return std::nullopt;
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

  // Before each chunk. A save by rename leaves the open file on the old version: the path is
  // opened again (upload_source.h), and what it names now is the file. A file found changing
  // (another size, or a body that read past its end or was held back) is looked at again after a
  // wait; a file whose sent bytes are not the ones sent any more goes whole in a new session.
  [[nodiscard]] std::optional<UploadOutcome> check_file() {
    for (;;) {
      if (source_.path_moved_on()) {
        if (auto reopened = source_.reopen(); !reopened) {
          if (!reopened.error().gone)
            return UploadOutcome::failed(std::move(reopened.error().text));
          if (auto end = found_changing(std::move(reopened.error().text)))
            return end;
          continue;
        }
        auto fresh = VersionProof::begin(source_.fd());
        if (!fresh)
          return UploadOutcome::failed(std::move(fresh.error()));
        proof_ = std::move(*fresh);
        proof_.forget_times();
        proof_due_ = true;
      }
      const auto look = look_at_open_file(source_.fd());
      if (!look)
        return UploadOutcome::failed(look.error());
      if (look->size != size_) {
        if (auto end = found_changing(std::string(kFileChanged)))
          return end;
        continue;
      }
      const std::uint64_t length = std::min(size_ - offset_, chunk_size_);
      const bool completes = offset_ + length == size_;
      if (!session_ || offset_ == 0 || (!proof_due_ && !completes))
        return std::nullopt;
      const auto held = proof_.holds(source_.fd(), offset_, sent_);
      if (!held)
        return UploadOutcome::failed(fmt::format("Failed to read chunk: {}", held.error()));
      proof_due_ = false;
      if (*held) {
        record_sent();
        return std::nullopt;
      }
      drop_session();
      return found_changing(std::string(kKeptChanging));
    }
  }

  void drop_session() {
    session_.reset();
    offset_ = 0;
    sent_ = ContentHash();
    proof_due_ = false;
  }

  // The file was found changing: looked at again after a wait, with its sent bytes proven then.
  // Once the looks are spent the run fails with `giving_up`, or as changed when the file is of
  // another size.
  [[nodiscard]] std::optional<UploadOutcome> found_changing(std::string giving_up) {
    switch (waits_.wait()) {
      case ChangeWaits::After::stopped:
        return UploadOutcome::stopped();
      case ChangeWaits::After::gave_up:
        return UploadOutcome::failed(std::move(giving_up));
      case ChangeWaits::After::look_again:
        break;
    }
    proof_due_ = session_.has_value() && offset_ > 0;
    if (!session_) {
      auto fresh = VersionProof::begin(source_.fd());
      if (!fresh)
        return UploadOutcome::failed(std::move(fresh.error()));
      proof_ = std::move(*fresh);
    }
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
    auto sent = std::make_shared<ContentHash>(sent_);
    FileRange range{source_.fd(), offset_, length, sent, {}};
    // The chunk that ends the upload goes out whole only while all that was sent is the file's.
    if (offset_ + length == size_) {
      range.before_last_piece = [this, sent] { return proof_.holds(source_.fd(), size_, *sent); };
    }
    const auto body =
        std::make_shared<ChunkBodyStream>(run_.progress, range, 0, length, offset_, run_.timing);
    attach_chunk_body(request, body);
    auto response = run_.http.send(request);
    attempt_ = Attempt{body->bytes_read(), *sent};
    if (!response) {
      // The next pass asks how far Drive got, and the file check before the chunk decides.
      if (body->file_changed()) {
        status_query_due_ = true;
        proof_due_ = true;
        return found_changing(std::string(kKeptChanging));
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
        if (next == offset_ + length && attempt_->read == length) {
          sent_ = std::move(attempt_->sent);
          offset_ = next;
          record_sent();
        } else if (auto end = take_offset(next)) {
          return end;
        }
        attempt_.reset();
        run_.report(offset_, speed);
        failures_ = 0;
        status_query_due_ = false;
        return std::nullopt;
      }
      case UploadResponseKind::Kind::expired:
        if (failures_ <= 3) {
          ++failures_;
          drop_session();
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

  // What the last chunk's body read from the file, and the hash of all sent with it.
  struct Attempt {
    std::uint64_t read = 0;
    ContentHash sent;
  };

  const UploadRun& run_;
  UploadSource source_;
  VersionProof proof_;
  ChangeWaits waits_;
  std::uint64_t size_;
  std::uint64_t chunk_size_;
  std::uint64_t offset_ = 0;
  ContentHash sent_;  // of the file's first `offset_` bytes, as they were sent
  std::optional<Attempt> attempt_;
  std::optional<std::string> session_;
  bool stored_unproven_ = false;  // the stored session's bytes are yet to be proven
  bool proof_due_ = false;        // the sent bytes are to be proven before the next chunk
  bool status_query_due_ = false;
  int failures_ = 0;
  std::optional<std::string> last_failure_;
  std::future<void> pending_save_;
};

}  // namespace

UploadOutcome send_resumable(const UploadRun& run) {
  auto source = UploadSource::open(run.job.file_path, run.job.queued_file);
  if (!source)
    return UploadOutcome::failed(source.error().told("Failed to open file: "));
  auto proof = VersionProof::begin(source->fd());
  if (!proof)
    return UploadOutcome::failed(proof.error());
  if (proof->version().size != run.progress.file_size)
    return UploadOutcome::failed(std::string(kFileChanged));
  return ResumableSession(run, std::move(*source), std::move(*proof)).run();
}

}  // namespace vantoria
