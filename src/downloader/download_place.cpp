/*
 * Turns a task's destination path into an open folder and the names of its two files in it. One
 * walk of the download list finds each package's own folder, and a task's place pairs its
 * destination with that folder. Opening a place splits the path there: the part above is opened as
 * the system resolves it, the rest is entered name by name without following links. Later lookups
 * work on the open folder, not on the path.
 */
#include "downloader/download_place.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "downloader/partial_files.h"
#include "platform/local_names.h"
#include "platform/name_length.h"

namespace vantoria {

namespace {

// Everything before the last slash: "/a/b.bin" gives "/a", but "/b.bin" and "b.bin" both give an
// empty view, so a caller that must tell the root apart checks for a slash at 0 itself. The view
// points into the argument.
std::string_view folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The longest prefix of both that ends where a folder name ends.
std::string_view shared_folder(std::string_view a, std::string_view b) {
  std::size_t same = 0;
  while (same < a.size() && same < b.size() && a[same] == b[same])
    ++same;
  // Equal bytes may stop inside a name: "/d/Pack" and "/d/Package" agree on 7 bytes, but the
  // second goes on with "a", so the result falls back to "/d".
  if ((same == a.size() || a[same] == '/') && (same == b.size() || b[same] == '/'))
    return a.substr(0, same);
  const auto slash = a.substr(0, same).rfind('/');
  return slash == std::string_view::npos ? std::string_view() : a.substr(0, slash);
}

std::vector<std::string> names_of(std::string_view path) {
  std::vector<std::string> names;
  while (!path.empty()) {
    const auto cut = path.find('/');
    const auto name = path.substr(0, cut);
    // Empty names and "." change nothing on the way down and are dropped; ".." is kept so that the
    // caller can refuse it.
    if (!name.empty() && name != ".")
      names.emplace_back(name);
    if (cut == std::string_view::npos)
      break;
    path.remove_prefix(cut + 1);
  }
  return names;
}

// The outermost folder of `shared` named like the package, else `shared` itself.
std::string package_folder_in(std::string_view shared,
                              const std::optional<std::string>& folder_name) {
  if (!folder_name)
    return std::string(shared);
  const std::string name = sanitize_file_name(*folder_name);
  const std::string fitted = local_file_name(*folder_name);
  std::size_t start = 0;
  // Going from the left makes the outermost match win: in "/d/Pack/Pack/sub" a package whose
  // fitted name is "Pack" gets "/d/Pack". Either spelling of the name counts as a match.
  while (start < shared.size()) {
    auto end = shared.find('/', start);
    if (end == std::string_view::npos)
      end = shared.size();
    const auto piece = shared.substr(start, end - start);
    if (piece == name || piece == fitted)
      return std::string(shared.substr(0, end));
    start = end + 1;
  }
  return std::string(shared);
}

std::string folder_error(const FolderError& error) {
  if (error.error == ELOOP)
    return fmt::format("Could not create download directory: {} is a symbolic link", error.path);
  if (error.error == ENOTDIR)
    return fmt::format("Could not create download directory: {} is not a folder", error.path);
  return fmt::format("Could not create download directory: {}", std::strerror(error.error));
}

}  // namespace

DownloadPlaces::DownloadPlaces(const std::vector<DownloadTask>& downloads) {
  // The folder views point into the tasks of `downloads`, so this map must not outlive the
  // constructor; package_folders_ keeps strings of its own.
  std::map<std::string_view, std::pair<std::string_view, const DownloadTask*>> shared;
  for (const auto& task : downloads) {
    const auto& key = package_key(task);
    if (!key)
      continue;
    const auto folder = folder_of(task.destination_path);
    // The first task of a package supplies the folder name; later ones only narrow the folder, as
    // "/d/P/a" and "/d/P/b" narrow to "/d/P".
    const auto [it, first] = shared.try_emplace(*key, folder, &task);
    if (!first)
      it->second.first = shared_folder(it->second.first, folder);
  }
  for (const auto& [key, found] : shared) {
    const auto [folder, task] = found;
    package_folders_.emplace(std::string(key), package_folder_in(folder, task->folder_name));
  }
}

// A task without a package key, or with one that was not in the list, gets an empty package
// folder, and its whole folder path is then opened with links followed.
DownloadPlace DownloadPlaces::of(const DownloadTask& task) const {
  DownloadPlace place{task.destination_path, {}};
  if (const auto& key = package_key(task)) {
    if (const auto it = package_folders_.find(*key); it != package_folders_.end())
      place.package_folder = it->second;
  }
  return place;
}

std::expected<std::optional<OpenPlace>, std::string> open_download_place(const DownloadPlace& place,
                                                                         std::string_view task_id,
                                                                         bool create) {
  // Comes before any folder is opened, so a failure here leaves no new folders behind.
  const auto partial = partial_download_path(place.destination, task_id);
  if (!partial)
    return std::unexpected(partial.error());
  const std::string_view destination = place.destination;
  const auto slash = destination.rfind('/');
  std::string folder_path(folder_of(destination));
  if (slash == 0)
    folder_path = "/";
  // Above the package folder (or, for a single file, the whole folder) links are followed.
  std::string top = folder_path;
  std::vector<std::string> below;
  const std::string_view package = place.package_folder;
  // The byte after the prefix must be a slash or the end, else package "/d/P" would claim the
  // folder "/d/Pack".
  if (!package.empty() && std::string_view(folder_path).starts_with(package) &&
      (folder_path.size() == package.size() || folder_path[package.size()] == '/')) {
    const auto package_slash = package.rfind('/');
    top = package_slash == std::string_view::npos ? std::string()
                                                  : std::string(package.substr(0, package_slash));
    if (package_slash == 0)
      top = "/";
    // The package's own folder belongs to the part entered without links: for "/d/P/sub" and
    // package "/d/P", `top` is "/d" and `below` is "P", "sub".
    below = names_of(std::string_view(folder_path).substr(top.size()));
    if (std::ranges::find(below, std::string("..")) != below.end())
      return std::unexpected(
          std::string("Could not create download directory: the path leaves "
                      "the package's folder"));
  }
  auto opened = open_folder(top, create);
  if (opened)
    opened = enter_folders_without_links(std::move(*opened), top, below, create);
  if (!opened) {
    // When nothing may be created, a missing folder is an answer and not a failure.
    if (!create && opened.error().error == ENOENT)
      return std::nullopt;
    return std::unexpected(folder_error(opened.error()));
  }
  OpenPlace out;
  out.folder = std::move(*opened);
  out.file_name = slash == std::string_view::npos ? std::string(destination)
                                                  : std::string(destination.substr(slash + 1));
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which takes the whole string.
  out.partial_name = partial->substr(partial->rfind('/') + 1);
  return out;
}

// An inode number is unique only within its device, so both have to match.
bool is_same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::expected<std::optional<struct stat>, std::string> entry_at(const OpenPlace& place,
                                                                const std::string& name) {
  struct stat info {};
  // The folder itself stands at a destination that ends in "/".
  const int flags = name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  if (::fstatat(place.folder.get(), name.c_str(), &info, flags) == 0)
    return info;
  if (errno == ENOENT)
    return std::nullopt;
  return std::unexpected(std::string(std::strerror(errno)));
}

}  // namespace vantoria
