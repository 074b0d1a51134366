/*
 * Carries one download attempt from the file found at the partial name to the record its end
 * leaves for the next attempt. Opening adopts or discards what is there, begin_at creates a file
 * or keeps the open one, and the bytes then go through that one descriptor. The end either records
 * an intact file or tries to clear the name. Writing relies on an open file, which a successful
 * begin_at ensures.
 */
#include "downloader/partial_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_version.h"

namespace vantoria {

namespace {

std::optional<struct stat> stat_of(int descriptor) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0)
    return std::nullopt;
  return info;
}

bool is_what_was_left(const PartialFileWriter& found, const PartialFileLeft& left) {
  const auto version = version_of_open_file(found.descriptor(), ChangeTime::ignored);
  return version && left.has_file && *version == left.version &&
         found.bytes_in_file() == left.version.size;
}

}  // namespace

std::expected<PartialDownload, std::string> PartialDownload::open(
    const AppHandle& app, std::string task_id, const std::optional<PartialFileLeft>& left,
    const OpenPlace& place, std::string path) {
  PartialDownload out(app, std::move(task_id), place, std::move(path));
  auto found = out.open_at_name();
  if (!found)
    return std::unexpected(std::move(found.error()));
  // With nothing at the name, file_ stays empty, bytes_in_file reports 0 and begin_at creates the
  // file later.
  if (!*found)
    return out;
  // Changed since the last attempt ended, or put there while the engine had no file there.
  if (left && !is_what_was_left(**found, *left)) {
    out.discard_at_name();
    return out;
  }
  out.file_ = std::move(*found);
  return out;
}

std::expected<std::optional<PartialFileWriter>, std::string> PartialDownload::open_at_name() const {
  return PartialFileWriter::open_existing(place_->folder.get(), place_->partial_name, path_);
}

std::expected<void, std::string> PartialDownload::begin_at(std::uint64_t start) {
  if (!file_) {
    auto made = PartialFileWriter::create(place_->folder.get(), place_->partial_name);
    if (!made)
      return std::unexpected(std::move(made.error()));
    file_.emplace(std::move(*made));
    return {};
  }
  // Any other start keeps the bytes, and writes append at the file's end, so start has to equal
  // bytes_in_file: with 4096 bytes held, the answer must begin at byte 4096.
  if (start == 0)
    return file_->restart();
  return {};
}

std::expected<void, std::string> PartialDownload::restart() {
  if (!file_)
    return {};
  return file_->restart();
}

std::expected<void, std::string> PartialDownload::write(std::span<const char> bytes) {
  return file_->write(bytes);
}

std::expected<void, std::string> PartialDownload::flush() {
  if (!file_)
    return {};
  return file_->flush();
}

std::expected<PartialDownload::Check, std::string> PartialDownload::check() const {
  const auto named = entry_at(*place_, place_->partial_name);
  if (!named)
    return std::unexpected(named.error());
  if (!*named)
    return Check::removed;
  if (!file_)
    return Check::replaced;
  const auto own = stat_of(file_->descriptor());
  if (!own)
    return std::unexpected(std::string(std::strerror(errno)));
  if (!is_same_entry(**named, *own))
    return Check::replaced;
  // Gathered bytes are not counted until written, so 1000 bytes on disk with 200 still gathered
  // compare as 1000 to 1000 and pass.
  if (static_cast<std::uint64_t>(own->st_size) != file_->bytes_in_file())
    return Check::resized;
  return Check::intact;
}

std::optional<PartialFileLeft> PartialDownload::intact_file() const {
  const auto checked = check();
  // A check that could not be made counts as a failed one, so a file is recorded only when it is
  // known to be intact.
  if (!checked || *checked != Check::intact)
    return std::nullopt;
  const auto version = version_of_open_file(file_->descriptor(), ChangeTime::ignored);
  if (!version)
    return std::nullopt;
  return PartialFileLeft{true, *version};
}

void PartialDownload::end(bool placed) {
  if (placed)
    return;
  if (file_) {
    // A failed flush leaves the file as long as what reached it, which is what is counted.
    (void)file_->flush();
    if (const auto left = intact_file()) {
      record(*left);
      return;
    }
    file_.reset();
  }
  // The name is opened afresh because it may now hold a different file from the one just closed.
  discard_at_name();
  // Recorded even when the removal did not succeed: with no record at all, the next open would
  // skip its comparison and resume whatever it finds.
  record(PartialFileLeft{});
}

void PartialDownload::discard_at_name() const {
  const auto found = open_at_name();
  // A file the owner rule refuses stays where it is, and the error is dropped because the callers
  // go on either way.
  if (!found || !*found)
    return;
  const auto opened = stat_of((*found)->descriptor());
  const auto named = entry_at(*place_, place_->partial_name);
  // Only the file the owner rule was asked about, should the name change meanwhile.
  if (!opened || !named || !*named || !is_same_entry(**named, *opened))
    return;
  if (::unlinkat(place_->folder.get(), place_->partial_name.c_str(), 0) != 0 && errno != ENOENT)
    std::fprintf(stderr, "Could not remove partial download %s: %s\n", path_.c_str(),
                 std::strerror(errno));
}

void PartialDownload::record(const PartialFileLeft& left) const {
  {
    auto data = app_->state().state.write();
    const auto task = std::ranges::find(data->downloads, task_id_, &DownloadTask::id);
    // The task may have been removed meanwhile; then nothing is recorded and the revision stays as
    // it is.
    if (task == data->downloads.end())
      return;
    task->partial_left = left;
    // What the task says it holds is what the next attempt resumes from.
    task->downloaded_bytes = left.version.size;
  }
  app_->state().bump_revision();
}

}  // namespace vantoria
