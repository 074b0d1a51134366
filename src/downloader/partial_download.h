#pragma once
// The partial file of one download attempt, with everything the attempt does to it in one place:
// its path, the file opened once and written through that descriptor only, and the count of what
// was written. The finish, every other end of the attempt and the next start ask it one question:
// is the file at the partial name still the file written, and as long as what was written? A file
// that fails it is never resumed. It leaves the partial name when it is the user's (see
// foreign_partial_problem; another user's is refused, never written nor removed), and the next
// attempt downloads from the first byte into a file the engine makes itself.
//
// The next start knows what was written from its task: each end records there what it left at the
// partial name (the finish, with the file it placed), in memory, for the next attempt of this run:
// its version (platform/file_version.h), which a re-plug and a kernel that forgot the file keep.
// A new process knows nothing of it and resumes the engine's own file as it finds it, where the
// saved record confirms the size the file was written for (DownloadTask::size_confirmed); no file
// that failed the question at an end is left at the name for it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "core/app_handle.h"
#include "downloader/download_place.h"
#include "downloader/partial_file_writer.h"

namespace vantoria {

class PartialDownload {
 public:
  enum class Check { intact, removed, replaced, resized };

  // Takes what the last attempt left at the partial name in `place`, which must outlive this
  // object: resumed when it is what that attempt recorded in `left` (with no record in this run:
  // when it is the engine's own), else it leaves the name and the download starts from the first
  // byte.
  [[nodiscard]] static std::expected<PartialDownload, std::string> open(
      const AppHandle& app, std::string task_id, const std::optional<PartialFileLeft>& left,
      const OpenPlace& place, std::string path);

  [[nodiscard]] const std::string& path() const { return path_; }
  // Where the request starts: what the file holds, 0 when there is none yet.
  [[nodiscard]] std::uint64_t bytes_in_file() const { return file_ ? file_->bytes_in_file() : 0; }
  [[nodiscard]] int descriptor() const { return file_ ? file_->descriptor() : -1; }
  [[nodiscard]] bool has_file() const { return file_.has_value(); }

  // An answer writes from `start`: a fresh download makes its file only now, never over one that
  // appeared meanwhile, and a start at the first byte empties the file.
  [[nodiscard]] std::expected<void, std::string> begin_at(std::uint64_t start);
  // The file's bytes are no prefix of the download: it is emptied.
  [[nodiscard]] std::expected<void, std::string> restart();
  [[nodiscard]] std::expected<void, std::string> write(std::span<const char> bytes);
  [[nodiscard]] std::expected<void, std::string> flush();

  // The question, asked of the name now; the system's error text when it cannot be told.
  [[nodiscard]] std::expected<Check, std::string> check() const;
  // The end of the attempt: what was gathered is written out and the question asked. An intact
  // file is recorded for the next start; anything else leaves the name. `placed`: the finish put
  // the file in place and recorded it, and its names are the finished download's now.
  void end(bool placed);

 private:
  PartialDownload(const AppHandle& app, std::string task_id, const OpenPlace& place,
                  std::string path)
      : app_(&app), task_id_(std::move(task_id)), place_(&place), path_(std::move(path)) {}

  // The file at the partial name, if the owner rule lets the engine take it: the one place that
  // rule is asked.
  [[nodiscard]] std::expected<std::optional<PartialFileWriter>, std::string> open_at_name() const;
  // Takes away from the partial name a file that is not the one written, when it is the user's.
  void discard_at_name() const;
  // What the file is, for the next start's comparison; nullopt when it fails the question.
  [[nodiscard]] std::optional<PartialFileLeft> intact_file() const;
  void record(const PartialFileLeft& left) const;

  const AppHandle* app_;
  std::string task_id_;
  const OpenPlace* place_;
  std::string path_;
  std::optional<PartialFileWriter> file_;
};

}  // namespace vantoria
