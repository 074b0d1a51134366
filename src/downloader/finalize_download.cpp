/*
 * Enters a finished file into the state, holding the write lock from the search for the task to
 * the last change. A newly written file is checked, linked and then recorded; the two other paths
 * take a file an earlier step already put at its destination and change no name on disk. Each
 * leaves an entry through remember_finished, by which the partial name is settled later. A call
 * that fails leaves the state as it was.
 */
#include "downloader/finalize_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "downloader/finished_partials.h"
#include "downloader/move_without_replacing.h"
#include "downloader/partial_files.h"

namespace vantoria {

namespace {

std::unexpected<std::string> already_there(const std::string& destination) {
  return std::unexpected(fmt::format("A file already exists at {}", destination));
}

std::unexpected<std::string> finalize_error(int error) {
  return std::unexpected(fmt::format("Could not finalize download: {}", std::strerror(error)));
}

// Links the open file itself, so that no name swapped in after the check is what gets linked.
// Where /proc is missing the partial name is linked: it was the file just before, under the lock.
int link_file(int descriptor, const OpenPlace& open) {
  // For descriptor 7 this is /proc/self/fd/7, a symbolic link to the open file; without
  // AT_SYMLINK_FOLLOW linkat would try to link that symbolic link instead.
  const std::string self = fmt::format("/proc/self/fd/{}", descriptor);
  if (::linkat(AT_FDCWD, self.c_str(), open.folder.get(), open.file_name.c_str(),
               AT_SYMLINK_FOLLOW) == 0)
    return 0;
  if (errno != ENOENT)
    return errno;
  if (::linkat(open.folder.get(), open.partial_name.c_str(), open.folder.get(),
               open.file_name.c_str(), 0) == 0)
    return 0;
  return errno;
}

}  // namespace

std::expected<void, std::string> finalize_download(const AppHandle& app, const std::string& task_id,
                                                   const OpenPlace& open,
                                                   const DownloadPlace& place,
                                                   const PartialDownload& written) {
  auto& state = app.state();
  auto data = state.state.write();
  const auto task = std::ranges::find(data->downloads, task_id, &DownloadTask::id);
  if (task == data->downloads.end())
    return std::unexpected(std::string("Download was removed"));
  const auto checked = written.check();
  if (!checked)
    return std::unexpected(checked.error());
  switch (*checked) {
    case PartialDownload::Check::intact:
      break;
    case PartialDownload::Check::removed:
    case PartialDownload::Check::replaced:
      return std::unexpected(
          replaced_partial_error(written.path(), *checked == PartialDownload::Check::removed));
    case PartialDownload::Check::resized:
      return std::unexpected(resized_partial_error(written.path()));
  }
  // Read from the descriptor before the link is made. Linking alters the file's change time, which
  // describe_finished ignores, so the record still fits afterwards.
  struct stat file {};
  if (::fstat(written.descriptor(), &file) != 0)
    return finalize_error(errno);
  const auto exists = entry_at(open, open.file_name);
  if (!exists)
    return std::unexpected(exists.error());
  // Claims are compared by the folder's device and inode, so two different paths to one folder
  // still collide.
  struct stat folder {};
  if (::fstat(open.folder.get(), &folder) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  if (*exists || is_claimed_by_another(*data, folder, open.file_name, task_id))
    return already_there(place.destination);
  auto role = PartialRole::second_name;
  // A file that appeared since the look above makes the link fail with EEXIST. Only a refusal by
  // the file system turns into a waiting move; other errors end the finish.
  if (const int error = link_file(written.descriptor(), open); error != 0) {
    if (error == EEXIST)
      return already_there(place.destination);
    if (!is_refused_by_file_system(error))
      return finalize_error(error);
    role = PartialRole::sole_name;
  }
  FinishedDownload finished = describe_finished(open, place, file);
  finished.role = role;
  // Until its move the file, and the folder it is moved in, stay open: the worker closes its own.
  if (role == PartialRole::sole_name)
    finished.pin = pin_finish(open, written.descriptor());
  task->total_bytes = written.bytes_in_file();
  // Should its move fail after all, the next start resumes it as it is.
  task->partial_left = PartialFileLeft{true, finished.version};
  // Comes last because it moves `finished` away, whose version the line above still needs.
  remember_finished(*data, task_id, std::move(finished));
  return {};
}

std::expected<void, std::string> finalize_placed(const AppHandle& app, const std::string& task_id,
                                                 const OpenPlace& open,
                                                 const FinishedDownload& placed) {
  auto data = app.state().state.write();
  const auto task = std::ranges::find(data->downloads, task_id, &DownloadTask::id);
  if (task == data->downloads.end())
    return std::unexpected(std::string("Download was removed"));
  const auto partial = entry_at(open, open.partial_name);
  const auto file = entry_at(open, open.file_name);
  // False for a failed lookup, a missing name and a file that differs from the record, so the
  // comparison of the two entries below runs only when both exist.
  const auto is_placed = [&](const auto& entry) {
    return entry && *entry && is_recorded_file(placed, **entry, open.folder.get());
  };
  if (!is_placed(partial) || !is_placed(file) || !is_same_entry(**partial, **file))
    return std::unexpected(replaced_partial_error(
        partial_download_path(placed.destination, task_id).value_or(""), !partial || !*partial));
  remember_finished(*data, task_id, placed);
  task->total_bytes = placed.version.size;
  return {};
}

std::expected<void, std::string> finalize_moved(const AppHandle& app, const std::string& task_id,
                                                const FinishedDownload& moved) {
  auto data = app.state().state.write();
  const auto task = std::ranges::find(data->downloads, task_id, &DownloadTask::id);
  if (task == data->downloads.end())
    return std::unexpected(std::string("Download was removed"));
  // The role makes the end of the transfer look for a moved file; with second_name, the missing
  // partial name would count as a replaced file. Without a pin, the folder is opened by its path
  // again.
  FinishedDownload waiting = moved;
  waiting.role = PartialRole::sole_name;
  waiting.pin = nullptr;
  remember_finished(*data, task_id, std::move(waiting));
  task->total_bytes = moved.version.size;
  return {};
}

}  // namespace vantoria
