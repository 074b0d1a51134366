/*
 * Joins the front end's upload choices to the desktop dialogs, the local disk and Drive, and
 * renders each answer as JSON text. The two Drive folder commands fetch credentials first and pass
 * the access token on; the other commands ask for none here. An error from any step ends the
 * command with that step's text, and the steps after it do not run.
 */
#include "uploader/upload_creation_commands.h"

#include "core/command_args.h"
#include "drive/drive_records_json.h"
#include "platform/utf8_text.h"
#include "uploader/drive_folders.h"
#include "uploader/local_path_inspection.h"
#include "uploader/upload_credentials.h"
#include "uploader/upload_task_creation.h"

namespace vantoria {

namespace {

using Picker = std::function<std::optional<std::string>(std::string_view title)>;

// Waits for the dialog on this command's own thread, holding no lock; null when cancelled or
// when there is no window to show it on.
CommandResult pick(const Picker& picker, std::string_view title) {
  // Calling an empty std::function throws, so a missing picker is answered before the call.
  if (!picker)
    return "null";
  const auto chosen = picker(title);
  if (!chosen)
    return "null";
  // A file name can hold bytes that are not UTF-8, which JSON text cannot carry; for such a name
  // the reply may differ from the path on disk.
  return json_quote(to_valid_utf8(*chosen));
}

}  // namespace

CommandResult pick_local_file(const AppHandle& app, const CommandArgs&) {
  return pick(app.desktop().pick_file, kPickFileTitle);
}

CommandResult pick_local_folder(const AppHandle& app, const CommandArgs&) {
  return pick(app.desktop().pick_folder, kPickFolderTitle);
}

CommandResult inspect_local_upload_path_command(const AppHandle&, const CommandArgs& args) {
  const std::string path = args.text("path");
  auto summary = inspect_local_upload_path(path);
  if (!summary)
    return std::unexpected(std::move(summary.error()));
  return to_json_text(*summary, serialize_local_path_summary);
}

CommandResult list_drive_folders_command(const AppHandle& app, const CommandArgs&) {
  // This may refresh the token over the network, so the command can fail before it asks for a
  // folder.
  auto credentials = get_upload_credentials(app);
  if (!credentials)
    return std::unexpected(std::move(credentials.error()));
  auto folders = list_drive_folders(app.state(), credentials->access_token);
  if (!folders)
    return std::unexpected(std::move(folders.error()));
  return to_json_text(*folders, serialize_drive_folder_list);
}

CommandResult get_or_create_default_vantoria_folder(const AppHandle& app, const CommandArgs&) {
  auto credentials = get_upload_credentials(app);
  if (!credentials)
    return std::unexpected(std::move(credentials.error()));
  auto folder = get_or_create_drive_folder(app.state(), credentials->access_token,
                                           kDefaultUploadFolderName, std::nullopt);
  if (!folder)
    return std::unexpected(std::move(folder.error()));
  return to_json_text(*folder, serialize_drive_folder_item);
}

CommandResult create_upload_tasks_command(const AppHandle& app, const CommandArgs& args) {
  const std::string path = args.text("path");
  const std::string target_mode = args.text("targetMode");
  const auto target_folder_id = args.optional_text("targetFolderId");
  auto tasks = create_upload_tasks(app, path, target_mode, target_folder_id);
  if (!tasks)
    return std::unexpected(std::move(tasks.error()));
  // The same list form as get_upload_tasks gives, so the front end can read both replies alike.
  std::string text;
  JsonWriter out(text);
  serialize_upload_task_list(out, *tasks);
  return text;
}

}  // namespace vantoria
