#include "uploader/resumable_upload.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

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

// Drive keeps what reached it of a chunk cut off on the way in multiples of this.
constexpr std::uint64_t kDriveStep = 256 * 1024;

// A session holds the bytes of one version of the file, read once it has rested. What it was sent
// is hashed as it goes, and proven to be the file's bytes (version_proof.h) before the chunk that
// completes the Drive file, once more before that chunk's last piece leaves, after anything found
// changing, and when a stored session is continued. Where the times cannot prove the bytes, the
// file is read once ahead of its first chunk, with no request open: the hash at every 256 KiB
// boundary is kept, those of each chunk are saved before it goes, and each chunk's last piece
// leaves only when what it sent hashes as that read did. A change to bytes not yet sent keeps the
// session; a change to bytes already sent sends the file whole in a new session, and the old one
// is left unfinished, so Drive never makes a file of it.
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
      it->sent_proof.reset();
      it->uploaded_bytes = 0;
    }
    if (auto saved = save_state(run_.app.state()); !saved)
      return std::unexpected(saved.error());
    session_ = std::move(address);
    stored_unproven_ = false;
    return {};
  }

  // The bytes the session holds, recorded with it for a later run; the next save takes them (where
  // the times cannot prove them, the one before the next chunk).
  void record_sent() {
    auto data = run_.app.state().state.write();
    const auto it = std::ranges::find(data->uploads, run_.job.task_id, &UploadTask::id);
    if (it == data->uploads.end() || it->session_url != session_)
      return;
    it->file_version = SessionFileVersion{proof_.version(), true};
    it->sent_bytes = SessionSentBytes{offset_, sent_.digest(), proof_.settled()};
  }

  // Where the times cannot prove the bytes, the hashes of the chunk about to go are saved before
  // any of it leaves: a kill at any moment then leaves, for every length Drive may report, a hash
  // that the next run proves it by.
  [[nodiscard]] std::expected<void, std::string> record_chunk(std::uint64_t length) {
    if (!read_ahead_)
      return {};
    {
      auto data = run_.app.state().state.write();
      const auto it = std::ranges::find(data->uploads, run_.job.task_id, &UploadTask::id);
      if (it == data->uploads.end() || it->session_url != session_)
        return {};
      SessionSentProof chunk{offset_, kDriveStep, {}};
      for (std::uint64_t at = offset_ + kDriveStep; at <= offset_ + length; at += kDriveStep)
        chunk.hashes += ContentHash::hex(read_ahead_->hash_at(at));
      it->file_version = SessionFileVersion{proof_.version(), true};
      it->sent_bytes = SessionSentBytes{offset_, sent_.digest(), proof_.settled()};
      it->sent_proof = std::move(chunk);
    }
    return save_state(run_.app.state());
  }

  // The file read once from the offset on, with no request open: the hash of all before each
  // 256 KiB boundary and the file's end. False when the file was found changing meanwhile.
  [[nodiscard]] std::expected<bool, std::string> read_ahead() {
    ReadAhead ahead{offset_, {}};
    ContentHash hash = sent_;
    for (std::uint64_t at = offset_; at < size_; at += kDriveStep) {
      const std::uint64_t length = std::min(kDriveStep, size_ - at);
      const auto got = add_file_range(hash, source_.fd(), at, length);
      if (!got)
        return std::unexpected(got.error());
      if (*got != length)
        return false;
      ahead.hashes.push_back(hash.value());
    }
    const auto look = look_at_open_file(source_.fd());
    if (!look || *look != proof_.version())
      return false;
    read_ahead_ = std::move(ahead);
    return true;
  }

  // Drive holds the file up to `next`. The bytes up to there are taken as sent only where they
  // are proven to be the file's; else the file goes whole in a new session.
  [[nodiscard]] std::optional<UploadOutcome> take_offset(std::uint64_t next) {
    if (stored_unproven_) {
      stored_unproven_ = false;
      auto held = stored_session_bytes(proof_, source_.fd(), next, run_.job.file_version,
                                       run_.job.sent_bytes, run_.job.sent_proof);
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
        auto fresh = RestingFile::await(source_.fd(), waits_, run_.cancel);
        if (!fresh)
          return not_at_rest(std::move(fresh.error()));
        proof_ = std::move(*fresh);
        proof_.forget_times();
        proof_due_ = true;
        read_ahead_.reset();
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
      if (!session_)
        return std::nullopt;
      // Drive kept a length off the read's 256 KiB steps: the rest is read ahead from there.
      if (read_ahead_ && (offset_ - read_ahead_->from) % kDriveStep != 0)
        read_ahead_.reset();
      if (!proof_due_ && !proof_.settled() && !read_ahead_) {
        const auto ahead = read_ahead();
        if (!ahead)
          return UploadOutcome::failed(fmt::format("Failed to read chunk: {}", ahead.error()));
        if (!*ahead) {
          if (auto end = found_changing(std::string(kKeptChanging)))
            return end;
          continue;
        }
      }
      if (offset_ > 0 && (proof_due_ || completes)) {
        // What the read ahead and the chunks since agreed on is proven while the file is still
        // the version read; all else by the times, or by reading it again.
        const bool read_ahead_holds = !proof_due_ && read_ahead_ && *look == proof_.version();
        const auto held = read_ahead_holds ? std::expected<bool, std::string>(true)
                                           : proof_.holds(source_.fd(), offset_, sent_);
        if (!held)
          return UploadOutcome::failed(fmt::format("Failed to read chunk: {}", held.error()));
        proof_due_ = false;
        if (!*held) {
          drop_session();
          if (auto end = found_changing(std::string(kKeptChanging)))
            return end;
          continue;
        }
        record_sent();
        // Proven by reading it again: the rest is read ahead on the next pass.
        if (!proof_.settled() && !read_ahead_)
          continue;
      }
      return std::nullopt;
    }
  }

  [[nodiscard]] static UploadOutcome not_at_rest(NoRest why) {
    return why.stopped ? UploadOutcome::stopped() : UploadOutcome::failed(std::move(why.text));
  }

  void drop_session() {
    session_.reset();
    offset_ = 0;
    sent_ = ContentHash();
    proof_due_ = false;
    read_ahead_.reset();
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
    // Read only once it rests again; bytes sent before are proven by reading them again then.
    auto fresh = RestingFile::await(source_.fd(), waits_, run_.cancel);
    if (!fresh)
      return not_at_rest(std::move(fresh.error()));
    proof_ = std::move(*fresh);
    proof_due_ = session_.has_value() && offset_ > 0;
    if (proof_due_)
      proof_.forget_times();
    read_ahead_.reset();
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
    if (auto recorded = record_chunk(length); !recorded)
      return UploadOutcome::failed(std::move(recorded.error()));
    auto sent = std::make_shared<ContentHash>(sent_);
    FileRange range{source_.fd(), offset_, length, sent, {}};
    // A chunk goes out whole only while what it sent is what the file was read as ahead; the one
    // that ends the upload only while the times still prove the file where they can. Nothing is
    // read again with the request open.
    if (read_ahead_ && length > 0) {
      range.before_last_piece = [sent, expected = read_ahead_->hash_at(offset_ + length)] {
        return std::expected<bool, std::string>(sent->value() == expected);
      };
    } else if (offset_ + length == size_) {
      range.before_last_piece = [this] {
        return std::expected<bool, std::string>(proof_.times_prove(source_.fd()));
      };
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

  // The hashes a read ahead from `from` took: of the file's first bytes up to each 256 KiB
  // boundary after `from`, the last one up to the file's end.
  struct ReadAhead {
    std::uint64_t from = 0;
    std::vector<ContentHash::Value> hashes;

    [[nodiscard]] ContentHash::Value hash_at(std::uint64_t end) const {
      return hashes.at(static_cast<std::size_t>((end - from + kDriveStep - 1) / kDriveStep - 1));
    }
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
  std::optional<ReadAhead> read_ahead_;  // where the times cannot prove the bytes
  std::optional<std::string> session_;
  bool stored_unproven_ = false;  // the stored session's bytes are yet to be proven
  bool proof_due_ = false;        // the sent bytes are to be proven before the next chunk
  bool status_query_due_ = false;
  int failures_ = 0;
  std::optional<std::string> last_failure_;
};

}  // namespace

UploadOutcome send_resumable(const UploadRun& run) {
  auto source = UploadSource::open(run.job.file_path, run.job.queued_file);
  if (!source)
    return UploadOutcome::failed(source.error().told("Failed to open file: "));
  const auto queued = look_at_open_file(source->fd());
  if (!queued)
    return UploadOutcome::failed(queued.error());
  if (queued->size != run.progress.file_size)
    return UploadOutcome::failed(std::string(kFileChanged));
  ChangeWaits waits(run.timing, run.cancel);
  auto proof = RestingFile::await(source->fd(), waits, run.cancel);
  if (!proof)
    return proof.error().stopped ? UploadOutcome::stopped()
                                 : UploadOutcome::failed(std::move(proof.error().text));
  if (proof->version().size != run.progress.file_size)
    return UploadOutcome::failed(std::string(kFileChanged));
  return ResumableSession(run, std::move(*source), std::move(*proof)).run();
}

}  // namespace vantoria
