/*
 * Turns front-end commands on the upload queue into calls, and their results into reply text. Each
 * handler takes its arguments out by name first, then acts, mostly through an UploadQueue built on
 * the spot from the app handle, so the handlers keep no state between calls. Handlers that just
 * change the queue pass its result through null_or_error, while those that add a task, list tasks
 * or deal with the limit answer with data.
 */
#include "uploader/upload_commands.h"

#include <fmt/format.h>

#include "core/command_args.h"
#include "state/json_writer.h"
#include "state/records_json.h"
#include "uploader/add_upload_task.h"
#include "uploader/upload_queue.h"

namespace vantoria {

CommandResult add_upload_task_command(const AppHandle& app, const CommandArgs& args) {
  const auto file_path = args.text("filePath");
  auto folder_id = args.optional_text("folderId");
  // The folder may be unset; what that means for the target is left to add_upload_task.
  auto task = add_upload_task(app, file_path, std::move(folder_id));
  if (!task)
    return std::unexpected(task.error());
  return serialize_upload_task_response(*task);
}

CommandResult start_upload_task(const AppHandle& app, const CommandArgs& args) {
  const auto id = args.text("taskId");
  return null_or_error(UploadQueue(app).start_task(id));
}

CommandResult pause_upload_task(const AppHandle& app, const CommandArgs& args) {
  const auto id = args.text("taskId");
  return null_or_error(UploadQueue(app).pause_task(id));
}

CommandResult get_upload_tasks(const AppHandle& app, const CommandArgs&) {
  // The writer puts its output into this string, so the string is declared first and outlives it.
  std::string text;
  JsonWriter out(text);
  serialize_upload_task_list(out, UploadQueue(app).tasks());
  return text;
}

CommandResult set_max_concurrent_uploads(const AppHandle& app, const CommandArgs& args) {
  const auto count = args.unsigned_integer("count");
  // The reply is the number set_limit returns, not the one requested, so a caller should take the
  // reply as the limit in force.
  const auto stored = UploadQueue(app).set_limit(count);
  if (!stored)
    return std::unexpected(stored.error());
  return fmt::format("{}", *stored);
}

CommandResult get_max_concurrent_uploads(const AppHandle& app, const CommandArgs&) {
  return fmt::format("{}", UploadQueue(app).limit());
}

CommandResult pause_upload_folder(const AppHandle& app, const CommandArgs& args) {
  // The key names the group of tasks that the queue calls a package and the command name a folder.
  const auto key = args.text("packageId");
  return null_or_error(UploadQueue(app).pause_package(key));
}

CommandResult resume_upload_folder(const AppHandle& app, const CommandArgs& args) {
  const auto key = args.text("packageId");
  return null_or_error(UploadQueue(app).resume_package(key));
}

CommandResult pause_all_uploads(const AppHandle& app, const CommandArgs&) {
  return null_or_error(UploadQueue(app).pause_all());
}

CommandResult resume_all_uploads(const AppHandle& app, const CommandArgs&) {
  return null_or_error(UploadQueue(app).resume_all());
}

CommandResult remove_upload_task(const AppHandle& app, const CommandArgs& args) {
  const auto id = args.text("taskId");
  return null_or_error(UploadQueue(app).remove_task(id));
}

CommandResult remove_upload_folder(const AppHandle& app, const CommandArgs& args) {
  const auto key = args.text("packageId");
  return null_or_error(UploadQueue(app).remove_package(key));
}

CommandResult clear_completed_uploads(const AppHandle& app, const CommandArgs&) {
  return null_or_error(UploadQueue(app).clear_completed());
}

CommandResult clear_all_uploads(const AppHandle& app, const CommandArgs&) {
  return null_or_error(UploadQueue(app).clear_all());
}

}  // namespace vantoria
