/*
 * Translates the front end's download commands into calls on the queue and the task-creating
 * functions. A body decodes its arguments first, so a bad one throws before any task has changed,
 * then makes one call and encodes the outcome as a task, a list, a string, a number or null. Error
 * texts from the called functions are passed on unchanged. Commands that act on the queue build a
 * DownloadQueue from the handle for that one call.
 */
#include "downloader/download_commands.h"

#include <fmt/format.h>

#include "core/command_args.h"
#include "downloader/download_queue.h"
#include "downloader/download_tasks.h"
#include "downloader/explorer_downloads.h"
#include "drive/drive_records_json.h"
#include "platform/known_folders.h"
#include "platform/utf8_text.h"
#include "state/json_writer.h"

namespace vantoria {

namespace {

CommandResult task_or_error(const std::expected<DownloadTask, std::string>& task) {
  if (!task)
    return std::unexpected(task.error());
  return serialize_download_task_response(*task);
}

// Taken by value so that the whole list can be moved on to the serializer.
CommandResult tasks_or_error(std::expected<std::vector<DownloadTask>, std::string> tasks) {
  if (!tasks)
    return std::unexpected(tasks.error());
  return serialize_download_tasks_response(std::move(*tasks));
}

}  // namespace

std::expected<std::string, std::string> default_download_dir() {
  if (auto folder = downloads_folder())
    return path_to_utf8(*folder);
  // Neither the user-dirs file nor a home folder is known; a shared folder such as /tmp would
  // let other users see or replace what is downloaded.
  return std::unexpected(std::string(kNoDownloadsFolder));
}

CommandResult get_default_download_dir(const AppHandle&, const CommandArgs&) {
  auto folder = default_download_dir();
  if (!folder)
    return std::unexpected(std::move(folder.error()));
  // An answer must be JSON text, so the bare path is quoted and escaped: C:\a becomes "C:\\a".
  return json_quote(*folder);
}

CommandResult add_download_task_command(const AppHandle& app, const CommandArgs& args) {
  // Decoding into locals fixes the order: if several arguments are bad, the error names the first
  // one here. Inside the call below, the order of evaluation would be unspecified.
  auto file_id = args.text("fileId");
  auto name = args.text("name");
  auto destination = args.text("destinationPath");
  const auto total = args.unsigned_integer("totalBytes");
  return task_or_error(
      add_download_task(app, std::move(file_id), std::move(name), std::move(destination), total));
}

CommandResult add_folder_download_tasks(const AppHandle& app, const CommandArgs& args) {
  const auto folder_name = args.text("folderName");
  const auto base = args.text("baseDestDir");
  // If the reader refuses the list, record throws with the key's name, so no task has been created
  // yet.
  const auto items = args.record("items", read_crawled_item_list);
  return tasks_or_error(create_package_download_tasks(app, folder_name, base, items));
}

CommandResult start_download_task(const AppHandle& app, const CommandArgs& args) {
  const auto id = args.text("taskId");
  // The queue object is a temporary that dies with this statement; whatever must outlast the
  // command has to live behind the handle.
  return null_or_error(DownloadQueue(app).start_task(id));
}

CommandResult pause_download_task(const AppHandle& app, const CommandArgs& args) {
  const auto id = args.text("taskId");
  return null_or_error(DownloadQueue(app).pause_task(id));
}

CommandResult get_download_tasks(const AppHandle& app, const CommandArgs&) {
  return serialize_download_tasks_response(DownloadQueue(app).tasks());
}

CommandResult set_max_concurrent_downloads(const AppHandle& app, const CommandArgs& args) {
  const auto count = args.unsigned_integer("count");
  // The answer is the number set_limit returns, not the count asked for, so the page learns what
  // the queue reports as stored.
  const auto stored = DownloadQueue(app).set_limit(count);
  if (!stored)
    return std::unexpected(stored.error());
  return fmt::format("{}", *stored);
}

CommandResult get_max_concurrent_downloads(const AppHandle& app, const CommandArgs&) {
  // A decimal number is already valid JSON, so unlike a path it needs no quoting.
  return fmt::format("{}", DownloadQueue(app).limit());
}

CommandResult pause_folder(const AppHandle& app, const CommandArgs& args) {
  // What the command's name calls a folder is a package to the queue; the same holds for
  // resume_folder and remove_download_folder.
  const auto key = args.text("packageId");
  return null_or_error(DownloadQueue(app).pause_package(key));
}

CommandResult resume_folder(const AppHandle& app, const CommandArgs& args) {
  const auto key = args.text("packageId");
  return null_or_error(DownloadQueue(app).resume_package(key));
}

CommandResult pause_all_downloads(const AppHandle& app, const CommandArgs&) {
  return null_or_error(DownloadQueue(app).pause_all());
}

CommandResult resume_all_downloads(const AppHandle& app, const CommandArgs&) {
  return null_or_error(DownloadQueue(app).resume_all());
}

CommandResult download_file_from_explorer_command(const AppHandle& app, const CommandArgs& args) {
  auto file_id = args.text("fileId");
  auto name = args.text("name");
  // The key is "size" here but "totalBytes" in add_download_task_command. A missing key throws, so
  // renaming one breaks its callers. No destination is read either, so the called function has to
  // work without one from the page.
  const auto size = args.unsigned_integer("size");
  return task_or_error(download_file_from_explorer(app, std::move(file_id), std::move(name), size));
}

CommandResult download_folder_from_explorer_command(const AppHandle& app, const CommandArgs& args) {
  const auto folder_id = args.text("folderId");
  const auto folder_name = args.text("folderName");
  // Only the folder's id and name come from the page, where add_folder_download_tasks is handed
  // the items and a base folder.
  return tasks_or_error(download_folder_from_explorer(app, folder_id, folder_name));
}

CommandResult remove_download_task(const AppHandle& app, const CommandArgs& args) {
  const auto id = args.text("taskId");
  return null_or_error(DownloadQueue(app).remove_task(id));
}

CommandResult remove_download_folder(const AppHandle& app, const CommandArgs& args) {
  const auto key = args.text("packageId");
  return null_or_error(DownloadQueue(app).remove_package(key));
}

CommandResult clear_completed_downloads(const AppHandle& app, const CommandArgs&) {
  return null_or_error(DownloadQueue(app).clear_completed());
}

// The arguments are left unread, so no payload, whatever its shape, can raise an argument error
// here. The other commands with an unnamed CommandArgs parameter behave alike.
CommandResult clear_all_downloads(const AppHandle& app, const CommandArgs&) {
  return null_or_error(DownloadQueue(app).clear_all());
}

}  // namespace vantoria
