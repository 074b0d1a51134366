/*
 * Builds queued task records from a file or a crawled folder and passes them to the download
 * queue. Both entry points refuse a NUL byte in the caller's path first, then shape the
 * destination, then append. The package path also validates each relative path before joining it
 * to the base folder, and appends once after its loop, so an early return leaves the queue
 * untouched.
 */
#include "downloader/download_tasks.h"

#include "downloader/download_queue.h"
#include "downloader/partial_files.h"
#include "platform/local_names.h"
#include "platform/name_length.h"
#include "platform/random_id.h"
#include "platform/time_text.h"

namespace vantoria {

namespace {

// Shortens only what follows the last '/', so "/data/x.bin" keeps "/data/" as it is and fits
// "x.bin"; a path without '/' is fitted whole.
std::string fit_last_name(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return fit_name_length(path);
  std::string out(path.substr(0, slash + 1));
  out += fit_name_length(path.substr(slash + 1));
  return out;
}

// Matches "C:" even with no separator after it, as in "C:x", and any two leading separators, mixed
// ones included.
bool has_drive_or_network_prefix(std::string_view path) {
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':')
    return true;
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

}  // namespace

DownloadTask make_download_task(std::string file_id, std::string name, std::string destination,
                                std::uint64_t total_bytes) {
  DownloadTask task;
  task.id = new_uuid_v4();
  task.file_id = std::move(file_id);
  task.name = std::move(name);
  task.total_bytes = total_bytes;
  task.status = TaskStatus::queued;
  task.destination_path = fit_last_name(destination);
  task.created_at = rfc3339_local_now();
  return task;
}

bool is_valid_package_path(std::string_view path) {
  // A leading separator must be caught here: the loop skips empty pieces, so "/a" would otherwise
  // pass as "a".
  if (path.empty() || has_drive_or_network_prefix(path) || path.front() == '/' ||
      path.front() == '\\')
    return false;
  bool first = true;
  while (true) {
    const auto cut = path.find_first_of("/\\");
    const auto piece = path.substr(0, cut);
    // ".." could climb out of the base folder from any position, while "." is refused only in
    // front: "a/./b" passes this test, "./b" does not.
    if (piece == ".." || (first && piece == "."))
      return false;
    if (!piece.empty() && piece != "." && sanitize_file_name(piece) != piece)
      return false;
    // The last piece names the file: without one the download would become a folder's name.
    if (cut == std::string_view::npos)
      return !piece.empty() && piece != ".";
    // The cut is a real position here, since the last piece has returned above; npos + 1 would
    // wrap to 0 and the loop would never end.
    path.remove_prefix(cut + 1);
    first = false;
  }
}

std::string join_download_path(std::string_view base, std::string_view relative) {
  std::string out(base);
  if (!out.empty() && out.back() != '/')
    out += '/';
  out += relative;
  return out;
}

std::expected<DownloadTask, std::string> add_download_task(const AppHandle& app,
                                                           std::string file_id, std::string name,
                                                           std::string destination,
                                                           std::uint64_t total_bytes) {
  if (auto usable = refuse_nul_byte(destination); !usable)
    return std::unexpected(std::move(usable.error()));
  DownloadTask task =
      make_download_task(std::move(file_id), std::move(name), std::move(destination), total_bytes);
  if (auto saved = DownloadQueue(app).append({task}); !saved)
    return std::unexpected(saved.error());
  return task;
}

std::expected<std::vector<DownloadTask>, std::string> create_package_download_tasks(
    const AppHandle& app, const std::string& folder_name, std::string_view base_folder,
    const std::vector<CrawledItem>& items) {
  if (auto usable = refuse_nul_byte(base_folder); !usable)
    return std::unexpected(std::move(usable.error()));
  // One id shared by all the records ties them together as a package.
  const std::string package_id = new_uuid_v4();
  std::vector<DownloadTask> tasks;
  tasks.reserve(items.size());
  for (const auto& item : items) {
    if (!is_valid_package_path(item.relative_path))
      return std::unexpected(std::string("A Drive item has an invalid local path"));
    // Components are shortened only after the check above, which therefore judges the crawled
    // names in full.
    DownloadTask task = make_download_task(
        item.id, item.name,
        join_download_path(base_folder, fit_path_components(item.relative_path)), item.size);
    task.folder_name = folder_name;
    task.package_id = package_id;
    tasks.push_back(std::move(task));
  }
  if (auto saved = DownloadQueue(app).append(tasks); !saved)
    return std::unexpected(saved.error());
  return tasks;
}

}  // namespace vantoria
