#include "downloader/download_worker.h"

#include <cstdio>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/background_save.h"
#include "core/transfer_bookkeeping.h"
#include "downloader/download_place.h"
#include "downloader/download_requests.h"
#include "downloader/finalize_download.h"
#include "downloader/finished_partials.h"
#include "downloader/named_size.h"
#include "downloader/partial_download.h"
#include "downloader/partial_files.h"
#include "downloader/response_checks.h"
#include "state/state_file.h"

namespace vantoria {

namespace {

bool is_set(const CancelFlag& flag) {
  return flag->load(std::memory_order_acquire);
}

// An earlier run placed the whole file and was cut off before it could record that: the outcome,
// or nullopt when there is nothing of the kind and the download goes on.
std::optional<DownloadOutcome> finish_placed_earlier(const AppHandle& app,
                                                     const std::string& task_id,
                                                     const OpenPlace& here,
                                                     const DownloadPlace& place) {
  // A start-up that could not see the drive kept the saved record of a file that waited for its
  // move: it tells whether the file at the destination is the download.
  const auto waiting = waiting_for_move(*app.state().state.read(), task_id);
  const auto placed = settle_partial_name_in(app.state(), Moment::worker, false, here, place,
                                             task_id, waiting ? &*waiting : nullptr);
  if (!placed)
    return DownloadOutcome::failed(placed.error());
  if (placed->action == Action::refuse)
    return DownloadOutcome::failed(placed->error);
  std::expected<void, std::string> done;
  if (placed->action == Action::complete)
    done = finalize_placed(app, task_id, here, *placed->file);
  else if (placed->action == Action::complete_moved || placed->action == Action::move)
    done = finalize_moved(app, task_id, *placed->file);
  else
    return std::nullopt;
  if (!done)
    return DownloadOutcome::failed(done.error());
  return DownloadOutcome::completed();
}

// The requests of one attempt into its partial file: one, and a second from the first byte only
// when an answer names another version of the file. A body whose end no answer named ended at its
// connection's close, as a cut one does: its end is confirmed by asking its source for what
// follows it before the file is placed.
class Attempt {
 public:
  Attempt(const AppHandle& app, net::HttpClient& http, const DownloadJob& job,
          const CancelFlag& cancel, const SteadyNow& now, PartialDownload& file,
          const OpenPlace& here, const DownloadPlace& place)
      : app_(app),
        http_(http),
        job_(job),
        cancel_(cancel),
        now_(now),
        file_(file),
        here_(here),
        place_(place),
        known_total_(job.total_bytes),
        recorded_total_(job.total_bytes),
        size_confirmed_(job.size_confirmed),
        progress_{job.task_id, "download", 0, job.total_bytes, 0, TaskStatus::downloading,
                  std::nullopt} {}

  DownloadOutcome run() {
    // A file this run left was checked against what it recorded. One found at the start of a run
    // is resumed only where the saved record holds the size of the file its bytes are of: else
    // they may be another version's, which no answer could tell. Emptied now, it is never
    // resumed by a later attempt either.
    if (!job_.partial_left && !job_.size_confirmed && file_.bytes_in_file() > 0) {
      if (auto emptied = file_.restart(); !emptied)
        return DownloadOutcome::failed(emptied.error());
    }
    ChainResult chain = request(file_.bytes_in_file());
    while (chain.end == ChainResult::End::reached) {
      if (start_again_) {
        // The partial file's bytes are of no use, whatever happens next. It happens once: from
        // the first byte no Range is sent, and a confirmation may not ask for it again.
        if (auto emptied = file_.restart(); !emptied)
          return DownloadOutcome::failed(emptied.error());
        start_again_ = false;
        restarted_ = true;
        chain = request(0);
      } else if (end_unconfirmed(chain)) {
        if (auto flushed = file_.flush(); !flushed)
          return DownloadOutcome::failed(flushed.error());
        chain = confirm_end(*chain.repeat);
      } else {
        break;
      }
    }
    return outcome_of(chain);
  }

 private:
  net::StreamHandler sink() {
    return {
        .on_head = [this](const net::ResponseHead& head) { return take_head(head); },
        .on_body = [this](std::span<const char> piece) { return take_piece(piece); },
    };
  }

  ChainResult request(std::uint64_t offset) {
    offset_ = offset;
    confirming_ = false;
    const ChainInput input{job_.file_id, offset, job_.credentials ? &*job_.credentials : nullptr,
                           &app_.state().endpoints, cancel_};
    return run_request_chain(http_, input, sink());
  }

  // A body ended by its connection's close, not at a size an answer of this attempt named. Short
  // of the size the task knows it is incomplete as it is, and the next attempt resumes it.
  bool end_unconfirmed(const ChainResult& chain) const {
    return started_ && ends_at_close_ && !already_complete_ && !error_ && !cancelled_ &&
           !chain.transfer_error && downloaded_ >= at_least_ && downloaded_ != named_total_;
  }

  // What follows the bytes received: nothing (416 naming their size) confirms the end.
  ChainResult confirm_end(const net::Request& repeat) {
    offset_ = downloaded_;
    confirming_ = true;
    return request_again(http_, repeat, downloaded_, cancel_, sink());
  }

  bool take_head(const net::ResponseHead& head) {
    const auto check = confirming_
                           ? check_end_confirmation(
                                 head, ReceivedBody{offset_, known_total_, body_type_}, !restarted_)
                           : check_download_response(head, offset_, known_total_);
    if (const auto* failure = std::get_if<CheckFailed>(&check)) {
      error_ = failure->error;
      return false;
    }
    if (std::holds_alternative<AlreadyComplete>(check)) {
      already_complete_ = true;
      // An answer announced empty is read to its end, so that its connection serves the next
      // download (each file of a package answered without lengths is confirmed this way).
      return readable_header(head, "Content-Length") == "0";
    }
    if (const auto* again = std::get_if<StartAgain>(&check)) {
      start_again_ = true;
      // The size of the file asked for again, as this answer names it.
      known_total_ = again->total;
      named_total_ = again->total;
      return false;
    }
    const auto& start = std::get<StartAt>(check);
    // The source ignored the Range: the file comes again from its first byte, once.
    if (confirming_ && head.status == 200)
      restarted_ = true;
    if (auto begun = file_.begin_at(start.start); !begun) {
      error_ = begun.error();
      return false;
    }
    downloaded_ = start.start;
    started_ = true;
    expected_ = start.expected_size;
    at_least_ = start.at_least;
    ends_at_close_ = start.ends_at_close;
    if (const auto type = readable_header(head, "Content-Type"))
      body_type_ = std::string(*type);
    else
      body_type_.reset();
    if (expected_)
      named_total_ = expected_;
    if (named_total_)
      known_total_ = *named_total_;
    progress_.transferred_bytes = start.start;
    progress_.total_bytes = known_total_;
    if (named_total_ && (*named_total_ != recorded_total_ || !size_confirmed_))
      take_named_size();
    pacer_.emplace(now_);
    return true;
  }

  // The size an answer named is the task's from now on: the next attempt checks its answers
  // against it, however soon this one is cut. The state file gets it later, and meanwhile says
  // it was not confirmed, so a new process never resumes these bytes. Only where it may still
  // confirm another size is it saved before a byte is written.
  void take_named_size() {
    const bool saved_another = size_confirmed_ && *named_total_ != recorded_total_;
    record_named_size(app_, progress_);
    recorded_total_ = *named_total_;
    size_confirmed_ = true;
    if (saved_another) {
      if (auto saved = save_state(app_.state()); !saved)
        std::fprintf(stderr, "%s\n", saved.error().c_str());
    } else {
      // Files shorter than one report interval never get here: their end's save carries it.
      save_wanted_ = true;
    }
  }

  bool take_piece(std::span<const char> piece) {
    if (already_complete_)
      return false;
    // A cancellation wins over a chunk that is ready at the same moment.
    if (is_set(cancel_)) {
      cancelled_ = true;
      return false;
    }
    const std::uint64_t total = downloaded_ + piece.size();
    if (expected_ && total > *expected_) {
      error_ = "Google Drive sent more data than expected";
      return false;
    }
    if (auto written = file_.write(piece); !written) {
      error_ = written.error();
      return false;
    }
    downloaded_ = total;
    if (const auto speed = pacer_->add(piece.size())) {
      // What is reported is in the file, so a close right after loses nothing counted.
      if (auto flushed = file_.flush(); !flushed) {
        error_ = flushed.error();
        return false;
      }
      progress_.transferred_bytes = file_.bytes_in_file();
      progress_.speed = *speed;
      update_task_progress(app_, progress_);
      if (std::exchange(save_wanted_, false))
        (void)save_state_in_background(app_);
    }
    return true;
  }

  DownloadOutcome outcome_of(const ChainResult& chain) {
    switch (chain.end) {
      case ChainResult::End::cancelled:
        return DownloadOutcome::stopped();
      case ChainResult::End::failed:
        return DownloadOutcome::failed(chain.error);
      case ChainResult::End::reached:
        break;
    }
    if (already_complete_ && file_.has_file())
      return finish();
    if (!started_)
      return DownloadOutcome::failed(error_.value_or(invalid_download_range_error()));

    // Every byte received so far is valid at its place: keep it for the next attempt.
    auto flushed = file_.flush();
    const bool stopped = cancelled_ || (chain.transfer_error &&
                                        chain.transfer_error->kind == net::ErrorKind::cancelled);
    if (stopped)
      return flushed ? DownloadOutcome::stopped() : DownloadOutcome::failed(flushed.error());
    if (error_)
      return DownloadOutcome::failed(*error_);
    if (chain.transfer_error)
      return DownloadOutcome::failed(
          fmt::format("Stream read error: {}", chain.transfer_error->message));
    if (!flushed)
      return DownloadOutcome::failed(flushed.error());
    if ((expected_ && downloaded_ != *expected_) || downloaded_ < at_least_)
      return DownloadOutcome::failed(
          fmt::format("Incomplete download: received {} bytes", downloaded_));
    return finish();
  }

  DownloadOutcome finish() {
    if (auto done = finalize_download(app_, job_.task_id, here_, place_, file_); !done)
      return DownloadOutcome::failed(std::move(done.error()));
    return DownloadOutcome::completed();
  }

  const AppHandle& app_;
  net::HttpClient& http_;
  const DownloadJob& job_;
  const CancelFlag& cancel_;
  const SteadyNow& now_;
  PartialDownload& file_;
  const OpenPlace& here_;
  const DownloadPlace& place_;
  // The file's size as the task knows it, 0 when unknown.
  std::uint64_t known_total_;
  // The task's record: its size, and whether an answer named that size for its partial file.
  std::uint64_t recorded_total_;
  bool size_confirmed_;
  // The size of the file being fetched, as an answer of this attempt named it.
  std::optional<std::uint64_t> named_total_;
  // Its record waits for a save, to be asked for once this download proves long.
  bool save_wanted_ = false;
  TransferProgress progress_;
  // What the answers said; only the last request's answer is taken.
  std::uint64_t offset_ = 0;
  bool started_ = false;  // the answer was taken: bytes go into the file
  std::optional<std::string> error_;
  bool already_complete_ = false;
  bool start_again_ = false;
  bool restarted_ = false;   // the attempt asked for the file from its first byte again
  bool confirming_ = false;  // the answer is to a confirmation of a body's end
  bool cancelled_ = false;
  std::uint64_t downloaded_ = 0;
  std::optional<std::uint64_t> expected_;
  std::uint64_t at_least_ = 0;
  bool ends_at_close_ = false;
  std::optional<std::string> body_type_;  // of the answer whose body is being taken
  std::optional<ProgressPacer> pacer_;
};

}  // namespace

DownloadOutcome download_file(const AppHandle& app, net::HttpClient& http, const DownloadJob& job,
                              const CancelFlag& cancel, const SteadyNow& now) {
  auto partial_path = partial_download_path(job.destination, job.task_id);
  if (!partial_path)
    return DownloadOutcome::failed(partial_path.error());
  if (is_set(cancel))
    return DownloadOutcome::stopped();

  const DownloadPlace place{job.destination, job.package_folder};
  auto opened = open_download_place(place, job.task_id, true);
  if (!opened)
    return DownloadOutcome::failed(opened.error());
  const OpenPlace& here = **opened;
  if (auto earlier = finish_placed_earlier(app, job.task_id, here, place))
    return *earlier;
  const auto exists = entry_at(here, here.file_name);
  if (!exists)
    return DownloadOutcome::failed(exists.error());
  if (*exists)
    return DownloadOutcome::failed(fmt::format("A file already exists at {}", job.destination));

  // Opened once, before the request: the bytes go into the file whose size is the resume offset,
  // whatever happens to its name meanwhile.
  auto file =
      PartialDownload::open(app, job.task_id, job.partial_left, here, std::move(*partial_path));
  if (!file)
    return DownloadOutcome::failed(file.error());
  const DownloadOutcome outcome = Attempt(app, http, job, cancel, now, *file, here, place).run();
  file->end(outcome.end == DownloadOutcome::End::completed);
  return outcome;
}

}  // namespace vantoria
