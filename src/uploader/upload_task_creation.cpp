/*
 * Builds the upload tasks for one local path and appends them to the queue together. The path is
 * checked, and a folder's files are listed, before any Drive folder is looked for or made. Then
 * the target folder is resolved and the path is looked at a second time; that second look decides
 * between a single task and a package. For a package, a cache that lives as long as the call maps
 * relative folder paths to Drive ids, so each task gets the id of its own parent folder. An error
 * on the way returns before the append, leaving the queue untouched.
 */
#include "uploader/upload_task_creation.h"

#include <sys/stat.h>

#include <map>

#include "platform/random_id.h"
#include "platform/time_text.h"
#include "platform/utf8_text.h"
#include "state/records_json.h"
#include "uploader/drive_folders.h"
#include "uploader/local_files.h"
#include "uploader/upload_credentials.h"
#include "uploader/upload_paths.h"
#include "uploader/upload_queue.h"
#include "uploader/upload_source.h"

namespace vantoria {

namespace {

using Folder = std::optional<std::string>;  // a Drive folder id; nothing for the root of My Drive

// What every task of one call shares.
struct TaskBase {
  // Comes with the credentials the call starts with, so all tasks of a package name the same
  // account.
  std::optional<std::string> account_email;
  // Taken once, after the target folder is resolved, so the tasks of one package carry equal
  // times.
  std::string created_at;
};

// Fills what a single file and a member of a package have in common. The caller still has to set
// `queued_file`, and for a package `folder_name` and `package_id` too.
UploadTask new_task(const TaskBase& base, std::string name, std::string file_path,
                    std::uint64_t size, Folder folder) {
  UploadTask task;
  task.id = new_uuid_v4();
  task.name = std::move(name);
  task.file_path = std::move(file_path);
  task.total_bytes = size;
  task.status = TaskStatus::queued;
  task.account_email = base.account_email;
  task.folder_id = std::move(folder);
  task.created_at = base.created_at;
  return task;
}

// Turns the mode into a parent folder id, where nothing means the root. In "custom" mode " abc "
// gives "abc", while a missing id, one made only of spaces, or "root" gives the root.
std::expected<Folder, std::string> resolve_target(AppState& state, std::string_view access_token,
                                                  std::string_view mode,
                                                  const std::optional<std::string>& folder_id) {
  if (mode == "root")
    return Folder();
  if (mode == "custom" || mode == "existing") {
    if (!folder_id)
      return Folder();
    const std::string_view trimmed = trim_unicode_space(*folder_id);
    if (trimmed.empty() || trimmed == "root")
      return Folder();
    // `trimmed` only views the caller's text, so the id is copied into a string of its own.
    return Folder(std::string(trimmed));
  }
  // Only this branch asks Drive. The modes above return at once, so an id given by the caller is
  // passed on without a request to see whether it exists.
  auto folder =
      get_or_create_drive_folder(state, access_token, kDefaultUploadFolderName, std::nullopt);
  if (!folder)
    return std::unexpected(folder.error());
  return Folder(std::move(folder->id));
}

// The folder part of a relative path ("a/b" for "a/b/c.txt"), "/" trimmed from both ends.
std::string_view folder_part(std::string_view relative_path) {
  // "c.txt" and "/c.txt" both give an empty part, which stands for the upload's own root folder;
  // "/a//c.txt" gives "a".
  const auto slash = relative_path.rfind('/');
  std::string_view part =
      slash == std::string_view::npos ? std::string_view() : relative_path.substr(0, slash);
  while (part.starts_with('/'))
    part.remove_prefix(1);
  while (part.ends_with('/'))
    part.remove_suffix(1);
  return part;
}

// The name after the last "/". A path that ends in "/" would leave no name, so it is returned
// whole: "a/b/" stays "a/b/".
std::string_view file_part(std::string_view relative_path) {
  const auto slash = relative_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  return name.empty() ? relative_path : name;
}

// Finds or creates the Drive folders of one upload, each distinct folder path once.
class RemoteTree {
 public:
  // The state and the token are held by reference and view, so both must outlive the tree.
  RemoteTree(AppState& state, std::string_view access_token, std::string root_id)
      : state_(state), access_token_(access_token), root_id_(std::move(root_id)) {}

  // Gives the Drive id of the folder that holds a file, walking down from the root one piece at a
  // time. Once "a/x.txt" has been placed, "a/b/c.txt" takes "a" from the cache and asks Drive only
  // for "b" below it, which is then stored under "a/b".
  std::expected<std::string, std::string> folder_of(std::string_view relative_path) {
    const std::string_view part = folder_part(relative_path);
    if (part.empty())
      return root_id_;
    // A shortcut for the files after the first in a folder. Keys hold single slashes, so "a//b"
    // misses here and is found piece by piece below.
    if (const auto cached = cache_.find(part); cached != cache_.end())
      return cached->second;

    std::string current = root_id_;
    std::string key;
    std::size_t start = 0;
    // `start` ends beyond the size: for "a/b" it is 0, 2, then 4. The `min` turns "no more
    // slashes" into the end of the text, which keeps the last piece in range and lets the loop
    // finish.
    while (start <= part.size()) {
      const std::size_t slash = std::min(part.find('/', start), part.size());
      const std::string_view piece = part.substr(start, slash - start);
      start = slash + 1;
      // A doubled slash yields an empty piece. Skipping it keeps the key of "a//b" equal to "a/b"
      // and asks for no folder without a name.
      if (piece.empty())
        continue;
      if (!key.empty())
        key += '/';
      key += piece;
      if (const auto cached = cache_.find(key); cached != cache_.end()) {
        current = cached->second;
        continue;
      }
      auto folder = get_or_create_drive_folder(state_, access_token_, piece, current);
      if (!folder)
        return std::unexpected(folder.error());
      // Copied first, because the next line moves the id into the cache; `current` is the parent
      // of the next piece.
      current = folder->id;
      cache_.emplace(key, std::move(folder->id));
    }
    return current;
  }

 private:
  AppState& state_;
  std::string_view access_token_;
  std::string root_id_;
  // Full folder path to Drive id. `std::less<>` lets `find` take a string_view without building a
  // string for it.
  std::map<std::string, std::string, std::less<>> cache_;
};

// Makes one task per listed file, in the order of the list, below a Drive folder named after the
// local one. The first folder that fails ends the call with its error and no tasks.
std::expected<std::vector<UploadTask>, std::string> folder_tasks(
    const AppHandle& app, std::string_view access_token, const std::string& path,
    const PathTarget& listed_folder, const Folder& target, const TaskBase& base,
    std::vector<LocalUploadFile> files) {
  // File names on disk may be any bytes, so the name is made valid text before it goes to Drive
  // and into the tasks.
  const std::string folder_name = to_valid_utf8(last_path_component(path).value_or("Folder"));
  auto remote_root = get_or_create_drive_folder(app.state(), access_token, folder_name, target);
  if (!remote_root)
    return std::unexpected(remote_root.error());
  if (files.empty())
    return std::unexpected("The selected folder contains no files to upload");

  // Shared by all tasks of the folder, which ties them together as one package.
  const std::string package_id = new_uuid_v4();
  RemoteTree tree(app.state(), access_token, std::move(remote_root->id));
  std::vector<UploadTask> tasks;
  tasks.reserve(files.size());
  for (auto& file : files) {
    auto folder = tree.folder_of(file.relative_path);
    if (!folder)
      return std::unexpected(folder.error());
    // The walk joined each name to the folder's path as given.
    QueuedFile queued =
        queued_file_in(listed_folder, std::string_view(file.path).substr(path.size()), file.owner);
    // This moves `file.path` away, so `queued` has to be built first, from a view into it. With
    // `path` "/home/u/pics" and a file "/home/u/pics/a/b.jpg", that view is "/a/b.jpg".
    UploadTask task = new_task(base, std::string(file_part(file.relative_path)),
                               std::move(file.path), file.size, std::move(*folder));
    task.queued_file = std::move(queued);
    task.folder_name = folder_name;
    task.package_id = package_id;
    tasks.push_back(std::move(task));
  }
  return tasks;
}

}  // namespace

std::expected<std::vector<UploadTask>, std::string> create_upload_tasks(
    const AppHandle& app, const std::string& path, std::string_view target_mode,
    const std::optional<std::string>& target_folder_id) {
  auto credentials = get_upload_credentials(app);
  if (!credentials)
    return std::unexpected(credentials.error());

  // Refused before Drive is asked for anything: such a path could not be stored as it is.
  if (auto checked = check_upload_path(path); !checked)
    return std::unexpected(std::move(checked.error()));
  // Serves only to refuse a missing path and to decide whether to list now; the size and version
  // that go into a task come from the later look.
  const auto first_look = look_up_queued_path(path);
  if (!first_look)
    return std::unexpected("Local path does not exist on disk");
  // Pipes, sockets and devices are refused here, before Drive is involved.
  if (!S_ISREG(first_look->info.st_mode) && !S_ISDIR(first_look->info.st_mode))
    return std::unexpected(std::string(kNotAFileOrFolder));
  // A folder is listed (and its names checked) before anything is made in Drive, together with
  // what its path then led to: its files are read there, never through a link below it.
  std::optional<std::vector<LocalUploadFile>> listed;
  std::optional<PathTarget> listed_folder;
  // Does its work once, however often it is called. Both optionals are set together and only after
  // every check has passed, so success means that both can be dereferenced further down.
  const auto list_once = [&]() -> std::expected<void, std::string> {
    if (listed)
      return {};
    auto folder = look_up_queued_path(path);
    if (!folder)
      return std::unexpected(os_error_text(folder.error()));
    // The path may lead through a link, so the place it leads to has to pass the same check as the
    // path itself.
    if (auto checked = check_upload_path(folder->resolved_path); !checked)
      return std::unexpected(std::move(checked.error()));
    auto files = collect_upload_files(path);
    if (!files)
      return std::unexpected(std::move(files.error()));
    listed = std::move(*files);
    listed_folder = std::move(*folder);
    return {};
  };
  if (S_ISDIR(first_look->info.st_mode)) {
    if (auto ok = list_once(); !ok)
      return std::unexpected(std::move(ok.error()));
  }

  auto target =
      resolve_target(app.state(), credentials->access_token, target_mode, target_folder_id);
  if (!target)
    return std::unexpected(target.error());

  const TaskBase base{credentials->email, rfc3339_local_now()};
  std::vector<UploadTask> tasks;
  // Looked at again: the path may have changed while the Drive was asked.
  const auto look = look_up_queued_path(path);
  if (look && S_ISREG(look->info.st_mode)) {
    if (auto checked = check_upload_path(look->resolved_path); !checked)
      return std::unexpected(std::move(checked.error()));
    UploadTask task =
        new_task(base, to_valid_utf8(last_path_component(path).value_or("file")), path,
                 static_cast<std::uint64_t>(look->info.st_size), std::move(*target));
    task.queued_file = queued_file_of(*look);
    tasks.push_back(std::move(task));
  } else if (look && S_ISDIR(look->info.st_mode)) {
    // Lists only when the path was a file at the first look and has become a folder since;
    // otherwise the earlier listing is used.
    if (auto ok = list_once(); !ok)
      return std::unexpected(std::move(ok.error()));
    auto built = folder_tasks(app, credentials->access_token, path, *listed_folder, *target, base,
                              std::move(*listed));
    if (!built)
      return std::unexpected(built.error());
    tasks = std::move(*built);
  } else if (look) {
    return std::unexpected(std::string(kNotAFileOrFolder));
  }

  // The tasks are handed back only once the append has succeeded, so a caller is not given tasks
  // that the queue refused.
  if (auto appended = UploadQueue(app).append(tasks); !appended)
    return std::unexpected(appended.error());
  return tasks;
}

}  // namespace vantoria
