/*
 * Builds the path of a task's partial file, deletes that file, and judges whether a file found
 * under such a name is the engine's own. The delete takes its path from the path builder, so the
 * id and the NUL byte are checked before any system call sees the path. Failures travel as text in
 * std::expected, and the message builders at the end touch no file.
 */
#include "downloader/partial_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "platform/file_owner.h"
#include "platform/random_id.h"
#include "state/json_writer.h"

namespace vantoria {

std::expected<void, std::string> refuse_nul_byte(std::string_view path) {
  if (path.find('\0') == std::string_view::npos)
    return {};
  return std::unexpected(fmt::format("The download path {} holds a NUL byte", json_quote(path)));
}

std::expected<std::string, std::string> partial_download_path(std::string_view destination,
                                                              std::string_view task_id) {
  if (!is_uuid_text(task_id))
    return std::unexpected(std::string("The download task has an invalid id"));
  if (auto usable = refuse_nul_byte(destination); !usable)
    return std::unexpected(std::move(usable.error()));
  // "/data/a.bin" gives "/data/.vantoria-{id}.part". The slash stays in the folder part, so
  // "/a.bin" keeps its root, and a bare "a.bin" gives a name relative to the working directory.
  const auto slash = destination.rfind('/');
  // A destination ending in "/" has no last component: the name is appended.
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : destination.substr(0, slash + 1);
  return fmt::format("{}.vantoria-{}.part", folder, task_id);
}

namespace {

std::unexpected<std::string> not_removed(std::string_view why) {
  auto line = fmt::format("Could not remove partial download: {}", why);
  std::fprintf(stderr, "%s\n", line.c_str());
  return std::unexpected(std::move(line));
}

}  // namespace

std::expected<void, std::string> remove_partial_download(std::string_view destination,
                                                         std::string_view task_id) {
  auto path = partial_download_path(destination, task_id);
  if (!path) {
    // The engine never made a partial file for it: nothing of the user's is left.
    (void)not_removed(path.error());
    return {};
  }
  // lstat describes a symbolic link itself, as unlink removes the link itself: the owner judged is
  // the link's, not its target's. When lstat fails, the outcome rests on unlink and its errno.
  struct stat entry {};
  if (::lstat(path->c_str(), &entry) == 0) {
    const auto foreign = belongs_to_another_user(AT_FDCWD, *path, entry);
    if (!foreign)
      return not_removed(foreign.error());
    if (*foreign)
      return not_removed(fmt::format("{} belongs to another user", *path));
  }
  // ENOTDIR means that a parent in the path is no folder, so no partial file can be there either.
  // No call may come between unlink and the reads of errno, or the reason could be lost.
  if (::unlink(path->c_str()) == 0 || errno == ENOENT || errno == ENOTDIR)
    return {};
  return not_removed(std::strerror(errno));
}

std::expected<std::optional<std::string>, std::string> foreign_partial_problem(
    int folder, const std::string& name, const struct stat& file, nlink_t names) {
  const auto foreign = belongs_to_another_user(folder, name, file);
  if (!foreign)
    return std::unexpected(foreign.error());
  if (*foreign)
    return "belongs to another user";
  // A hard link shares its bytes with its other names, so writing here would change those too. The
  // match is exact: with `names` 2, a count of 1 is refused as well as 3.
  if (file.st_nlink != names)
    return "has other links";
  return std::nullopt;
}

std::string refused_partial_error(std::string_view partial_path, std::string_view problem) {
  return fmt::format("Refused the partial download {}: it {}", partial_path, problem);
}

std::string replaced_partial_error(std::string_view partial_path, bool removed) {
  return fmt::format("The partial download {} was {} during the download; nothing was put in place",
                     partial_path, removed ? "removed" : "replaced");
}

std::string resized_partial_error(std::string_view partial_path) {
  return fmt::format(
      "The partial download {} was changed in size during the download; nothing was put in place, "
      "and the next attempt downloads the file again from the start",
      partial_path);
}

}  // namespace vantoria
