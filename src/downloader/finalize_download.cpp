#include "downloader/finalize_download.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "downloader/finished_partials.h"
#include "downloader/partial_files.h"

namespace vantoria {

namespace {

// Errors that mean "this file system cannot do that", as opposed to "the target exists" or a
// real I/O failure.
bool is_unsupported(int error) {
  return error == EPERM || error == EINVAL || error == ENOSYS || error == ENOTSUP ||
         error == EOPNOTSUPP || error == EXDEV || error == EMLINK;
}

std::unexpected<std::string> already_there(const std::string& destination) {
  return std::unexpected(fmt::format("A file already exists at {}", destination));
}

std::unexpected<std::string> finalize_error(int error) {
  return std::unexpected(fmt::format("Could not finalize download: {}", std::strerror(error)));
}

bool is_same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The regular file at the partial name, if there is one.
std::optional<struct stat> partial_file(const OpenPlace& open) {
  const auto entry = entry_at(open, open.partial_name);
  if (!entry || !*entry || !S_ISREG((*entry)->st_mode))
    return std::nullopt;
  return **entry;
}

std::optional<FinishedPartial> describe(const AppState& app, PartialRole role,
                                        const OpenPlace& open, const DownloadPlace& place) {
  struct stat folder {};
  const auto file = partial_file(open);
  if (::fstat(open.folder.get(), &folder) != 0 || !file)
    return std::nullopt;
  return FinishedPartial{&app,          role,           place,        folder.st_dev,
                         folder.st_ino, open.file_name, file->st_dev, file->st_ino};
}

// Whether the partial name still is the file `known` describes.
bool still_the_file(const OpenPlace& open, const FinishedPartial& known) {
  const auto file = partial_file(open);
  return file && file->st_dev == known.device && file->st_ino == known.inode;
}

std::expected<void, std::string> remove_partial_name(const OpenPlace& open,
                                                     const DownloadPlace& place,
                                                     const std::string& task_id) {
  if (::unlinkat(open.folder.get(), open.partial_name.c_str(), 0) == 0 || errno == ENOENT)
    return {};
  return std::unexpected(fmt::format("Could not remove partial download {}: {}",
                                     partial_download_path(place.destination, task_id).value_or(""),
                                     std::strerror(errno)));
}

// The only file work done under the state lock besides the link: no download finishes onto the
// destination while its file is moved there.
std::expected<void, int> move_under_lock(AppState& app, const OpenPlace& open) {
  const auto held = app.state.write();
  return move_without_replacing(open.folder.get(), open.partial_name, open.file_name);
}

// The known partial name of a finished download: a second name is removed, a waiting file moved.
std::expected<void, std::string> settle_known(AppState& app, const std::string& task_id,
                                              const FinishedPartial& known, WhenBlocked blocked) {
  forget_finished_partial(task_id);
  auto open = open_download_place(known.place, task_id, false);
  if (!open)
    return std::unexpected(open.error());
  if (!*open || !still_the_file(**open, known))
    return {};
  if (known.role == PartialRole::second_name)
    return remove_partial_name(**open, known.place, task_id);
  const auto moved = move_under_lock(app, **open);
  if (moved)
    return {};
  if (moved.error() != EEXIST)
    return finalize_error(moved.error());
  if (blocked == WhenBlocked::keep_partial)
    return already_there(known.place.destination);
  return remove_partial_name(**open, known.place, task_id);
}

// An empty file at the destination of a completed download that waits for its move is the name
// a move without rename flags claimed (see move_without_replacing) before it was cut off.
bool is_claimed_name(const OpenPlace& open, const struct stat& partial) {
  const auto entry = entry_at(open, open.file_name);
  return entry && *entry && S_ISREG((*entry)->st_mode) && (*entry)->st_size == 0 &&
         partial.st_size > 0;
}

}  // namespace

std::expected<void, int> move_without_replacing(int folder, const std::string& from,
                                                const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  if (!is_unsupported(errno))
    return std::unexpected(errno);
  // Without rename flags an empty file claims the name first, and only that file is replaced.
  const int claim =
      ::openat(folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (claim < 0)
    return std::unexpected(errno);
  struct stat claimed {};
  const bool described = ::fstat(claim, &claimed) == 0;
  ::close(claim);
  struct stat now {};
  if (!described || ::fstatat(folder, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !is_same_entry(now, claimed) || now.st_size != 0)
    return std::unexpected(EEXIST);
  if (::renameat(folder, from.c_str(), folder, to.c_str()) == 0)
    return {};
  const int error = errno;
  ::unlinkat(folder, to.c_str(), 0);
  return std::unexpected(error);
}

std::expected<void, std::string> finalize_download(const AppHandle& app, const std::string& task_id,
                                                   const OpenPlace& open,
                                                   const DownloadPlace& place,
                                                   std::uint64_t final_size) {
  auto& state = app.state();
  auto data = state.state.write();
  const auto task = std::ranges::find(data->downloads, task_id, &DownloadTask::id);
  if (task == data->downloads.end())
    return std::unexpected(std::string("Download was removed"));
  auto role = PartialRole::second_name;
  if (!partial_is_destination(open)) {
    const auto exists = entry_at(open, open.file_name);
    if (!exists)
      return std::unexpected(exists.error());
    struct stat folder {};
    if (::fstat(open.folder.get(), &folder) != 0)
      return std::unexpected(std::string(std::strerror(errno)));
    if (*exists || is_claimed_by_another(folder, open.file_name, task_id))
      return already_there(place.destination);
    if (::linkat(open.folder.get(), open.partial_name.c_str(), open.folder.get(),
                 open.file_name.c_str(), 0) != 0) {
      if (errno == EEXIST)
        return already_there(place.destination);
      if (!is_unsupported(errno))
        return finalize_error(errno);
      role = PartialRole::awaits_move;
    }
  }
  auto known = describe(state, role, open, place);
  if (!known)
    return finalize_error(ENOENT);
  remember_finished_partial(task_id, std::move(*known));
  task->total_bytes = final_size;
  return {};
}

std::expected<void, std::string> settle_finished_download(AppState& app, const std::string& task_id,
                                                          bool saved) {
  const auto known = finished_partial(task_id);
  if (!known)
    return {};
  if (known->role == PartialRole::second_name && !saved) {
    mark_release_pending(task_id);
    return {};
  }
  return settle_known(app, task_id, *known, WhenBlocked::keep_partial);
}

void release_saved_second_names(AppState& app) {
  for (const auto& [task_id, known] : take_pending_releases(app)) {
    if (auto released = settle_known(app, task_id, known, WhenBlocked::release_partial); !released)
      std::fprintf(stderr, "%s\n", released.error().c_str());
  }
}

std::expected<void, std::string> settle_completed_download(AppState& app,
                                                           const DownloadPlace& place,
                                                           const std::string& task_id,
                                                           WhenBlocked blocked) {
  if (const auto known = finished_partial(task_id))
    return settle_known(app, task_id, *known, blocked);
  // Not finished in this run: what the disk shows decides.
  auto open = open_download_place(place, task_id, false);
  if (!open)
    return std::unexpected(open.error());
  if (!*open)
    return {};
  const auto partial = partial_file(**open);
  if (!partial)
    return {};
  if (partial_is_destination(**open))
    return remove_partial_name(**open, place, task_id);
  const auto moved = move_under_lock(app, **open);
  if (moved)
    return {};
  if (moved.error() != EEXIST)
    return finalize_error(moved.error());
  if (is_claimed_name(**open, *partial)) {
    const auto held = app.state.write();
    if (::renameat((*open)->folder.get(), (*open)->partial_name.c_str(), (*open)->folder.get(),
                   (*open)->file_name.c_str()) == 0)
      return {};
    return finalize_error(errno);
  }
  if (blocked == WhenBlocked::keep_partial)
    return already_there(place.destination);
  return remove_partial_name(**open, place, task_id);
}

}  // namespace vantoria
