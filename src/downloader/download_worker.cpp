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

// Measured without following a link: a link there is refused, as the open refuses it.
std::expected<std::uint64_t, std::string> resume_offset_of(const OpenPlace& place) {
  const auto entry = entry_at(place, place.partial_name);
  if (!entry)
    return std::unexpected(fmt::format("Could not read partial download: {}", entry.error()));
  if (!*entry)
    return 0;
  if (S_ISREG((*entry)->st_mode))
    return static_cast<std::uint64_t>((*entry)->st_size);
  return std::unexpected(std::string(S_ISLNK((*entry)->st_mode)
                                         ? "Could not read partial download: it is a symbolic link"
                                         : "Could not read partial download: not a regular file"));
}

// What the streaming half knows while the download response arrives.
struct Stream {
  std::optional<PartialFileWriter> file;
  std::optional<std::string> error;
  bool already_complete = false;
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
  const auto finish = [&](std::uint64_t size) {
    if (auto done = finalize_download(app, job.task_id, here, place, size); !done)
      return DownloadOutcome::failed(done.error());
    return DownloadOutcome::completed();
  };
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
  const auto offset = resume_offset_of(here);
  if (!offset)
    return DownloadOutcome::failed(offset.error());

  Stream s;
  const net::StreamHandler sink{
      .on_head =
          [&](const net::ResponseHead& head) {
            const auto check = check_download_response(head, *offset);
            if (const auto* failure = std::get_if<CheckFailed>(&check)) {
              s.error = failure->error;
              return false;
            }
            if (std::holds_alternative<AlreadyComplete>(check)) {
              s.already_complete = true;
              return false;
            }
            const auto& start = std::get<StartAt>(check);
            auto file =
                PartialFileWriter::open(here.folder.get(), here.partial_name, start.start > 0);
            if (!file) {
              s.error = file.error();
              return false;
            }
            s.file.emplace(std::move(*file));
            s.downloaded = start.start;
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

  const ChainInput input{job.file_id, *offset, job.credentials ? &*job.credentials : nullptr,
                         &app.state().endpoints, cancel};
  const ChainResult chain = run_request_chain(http, input, sink);
  switch (chain.end) {
    case ChainResult::End::cancelled:
      return DownloadOutcome::stopped();
    case ChainResult::End::failed:
      return DownloadOutcome::failed(chain.error);
    case ChainResult::End::reached:
      break;
  }
  if (s.already_complete)
    return finish(*offset);
  if (!s.file)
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
  s.file.reset();
  if (s.expected && s.downloaded != *s.expected)
    return DownloadOutcome::failed(
        fmt::format("Incomplete download: received {} bytes", s.downloaded));
  return finish(s.downloaded);
}

}  // namespace vantoria
