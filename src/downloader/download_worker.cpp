#include "downloader/download_worker.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include <fmt/format.h>

#include "core/transfer_bookkeeping.h"
#include "downloader/download_place.h"
#include "downloader/download_requests.h"
#include "downloader/finalize_download.h"
#include "downloader/finished_partials.h"
#include "downloader/partial_file_writer.h"
#include "downloader/partial_files.h"
#include "downloader/response_checks.h"

namespace vantoria {

namespace {

bool is_set(const CancelFlag& flag) {
  return flag->load(std::memory_order_acquire);
}

// What the streaming half knows while the download response arrives.
struct Stream {
  std::optional<PartialFileWriter> file;
  bool started = false;  // the answer was taken: bytes go into the file
  std::optional<std::string> error;
  bool already_complete = false;
  bool start_again = false;
  bool cancelled = false;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> expected;
  std::optional<ProgressPacer> pacer;
};

}  // namespace

DownloadOutcome download_file(const AppHandle& app, net::HttpClient& http, const DownloadJob& job,
                              const CancelFlag& cancel, const SteadyNow& now) {
  if (auto usable = partial_download_path(job.destination, job.task_id); !usable)
    return DownloadOutcome::failed(usable.error());
  TransferProgress progress{job.task_id, "download", 0, job.total_bytes, 0, TaskStatus::downloading,
                            std::nullopt};
  if (is_set(cancel))
    return DownloadOutcome::stopped();

  const DownloadPlace place{job.destination, job.package_folder};
  auto opened = open_download_place(place, job.task_id, true);
  if (!opened)
    return DownloadOutcome::failed(opened.error());
  const OpenPlace& here = **opened;
  // An earlier run placed the whole file and was cut off before it could record that.
  const auto placed =
      settle_partial_name_in(app.state(), Moment::worker, false, here, place, job.task_id, nullptr);
  if (!placed)
    return DownloadOutcome::failed(placed.error());
  if (placed->action == Action::refuse)
    return DownloadOutcome::failed(placed->error);
  if (placed->action == Action::complete) {
    if (auto done = finalize_placed(app, job.task_id, here, *placed->file); !done)
      return DownloadOutcome::failed(done.error());
    return DownloadOutcome::completed();
  }
  const auto exists = entry_at(here, here.file_name);
  if (!exists)
    return DownloadOutcome::failed(exists.error());
  if (*exists)
    return DownloadOutcome::failed(fmt::format("A file already exists at {}", job.destination));
  // Opened once, before the request: the bytes go into the file whose size is the resume offset,
  // whatever happens to its name meanwhile.
  const std::string partial_path = *partial_download_path(job.destination, job.task_id);
  auto existing =
      PartialFileWriter::open_existing(here.folder.get(), here.partial_name, partial_path);
  if (!existing)
    return DownloadOutcome::failed(existing.error());
  std::uint64_t offset = *existing ? (*existing)->bytes_in_file() : 0;
  const auto finish = [&](PartialFileWriter& file, std::uint64_t size) {
    auto done =
        finalize_download(app, job.task_id, here, place, WrittenFile{file.descriptor(), size});
    if (done)
      return DownloadOutcome::completed();
    // Its bytes moved: never resumed, the next attempt starts from the first byte.
    if (done.error().resized) {
      if (auto emptied = file.restart(); !emptied)
        return DownloadOutcome::failed(emptied.error());
    }
    return DownloadOutcome::failed(done.error().error);
  };

  Stream s;
  s.file = std::move(*existing);
  const net::StreamHandler sink{
      .on_head =
          [&](const net::ResponseHead& head) {
            const auto check = check_download_response(head, offset, job.total_bytes);
            if (const auto* failure = std::get_if<CheckFailed>(&check)) {
              s.error = failure->error;
              return false;
            }
            if (std::holds_alternative<AlreadyComplete>(check)) {
              s.already_complete = true;
              return false;
            }
            if (std::holds_alternative<StartAgain>(check)) {
              s.start_again = true;
              return false;
            }
            const auto& start = std::get<StartAt>(check);
            // A fresh download makes its file only now: never over one that appeared meanwhile.
            if (!s.file) {
              auto made = PartialFileWriter::create(here.folder.get(), here.partial_name);
              if (!made) {
                s.error = made.error();
                return false;
              }
              s.file.emplace(std::move(*made));
            } else if (start.start == 0) {
              if (auto emptied = s.file->restart(); !emptied) {
                s.error = emptied.error();
                return false;
              }
            }
            s.downloaded = start.start;
            s.started = true;
            s.expected = start.expected_size;
            progress.transferred_bytes = start.start;
            progress.total_bytes = start.expected_size.value_or(0);
            s.pacer.emplace(now);
            return true;
          },
      .on_body =
          [&](std::span<const char> piece) {
            // A cancellation wins over a chunk that is ready at the same moment.
            if (is_set(cancel)) {
              s.cancelled = true;
              return false;
            }
            const std::uint64_t total = s.downloaded + piece.size();
            if (s.expected && total > *s.expected) {
              s.error = "Google Drive sent more data than expected";
              return false;
            }
            if (auto written = s.file->write(piece); !written) {
              s.error = written.error();
              return false;
            }
            s.downloaded = total;
            if (const auto speed = s.pacer->add(piece.size())) {
              // What is reported is in the file, so a close right after loses nothing counted.
              if (auto flushed = s.file->flush(); !flushed) {
                s.error = flushed.error();
                return false;
              }
              progress.transferred_bytes = s.file->bytes_in_file();
              progress.speed = *speed;
              update_task_progress(app, progress);
            }
            return true;
          },
  };

  const auto request = [&] {
    const ChainInput input{job.file_id, offset, job.credentials ? &*job.credentials : nullptr,
                           &app.state().endpoints, cancel};
    return run_request_chain(http, input, sink);
  };
  ChainResult chain = request();
  if (chain.end == ChainResult::End::reached && s.start_again) {
    // The partial file's bytes are of no use, whatever happens next. From the first byte no
    // Range is sent, so no answer can ask for this again: the attempt never loops.
    if (auto emptied = s.file->restart(); !emptied)
      return DownloadOutcome::failed(emptied.error());
    s.start_again = false;
    offset = 0;
    chain = request();
  }
  switch (chain.end) {
    case ChainResult::End::cancelled:
      return DownloadOutcome::stopped();
    case ChainResult::End::failed:
      return DownloadOutcome::failed(chain.error);
    case ChainResult::End::reached:
      break;
  }
  if (s.already_complete && s.file)
    return finish(*s.file, offset);
  if (!s.started)
    return DownloadOutcome::failed(s.error.value_or(invalid_download_range_error()));

  // Every byte received so far is valid at its place: keep it for the next attempt.
  auto flushed = s.file->flush();
  const bool stopped = s.cancelled || (chain.transfer_error &&
                                       chain.transfer_error->kind == net::ErrorKind::cancelled);
  if (stopped) {
    if (!flushed)
      return DownloadOutcome::failed(flushed.error());
    progress.transferred_bytes = s.file->bytes_in_file();
    progress.speed = 0;
    update_task_progress(app, progress);
    return DownloadOutcome::stopped();
  }
  if (s.error)
    return DownloadOutcome::failed(*s.error);
  if (chain.transfer_error)
    return DownloadOutcome::failed(
        fmt::format("Stream read error: {}", chain.transfer_error->message));
  if (!flushed)
    return DownloadOutcome::failed(flushed.error());
  if (s.expected && s.downloaded != *s.expected)
    return DownloadOutcome::failed(
        fmt::format("Incomplete download: received {} bytes", s.downloaded));
  return finish(*s.file, s.downloaded);
}

}  // namespace vantoria
