/*
 * Maps command names to functions and runs them for the bridge. A call looks up its row, decodes
 * the payload into JSON, wraps it in CommandArgs and runs the body; decoding errors and exceptions
 * come back as error text rather than leaving the call. handle_invoke does this on a separate
 * thread and answers through the responder, while invoke_command does the same work on the
 * caller's thread, so both give the same answers for a known name.
 */
#include "app/command_table.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "auth/account_commands.h"
#include "auth/cookie_login.h"
#include "auth/oauth_login.h"
#include "core/command_args.h"
#include "core/core_commands.h"
#include "downloader/download_commands.h"
#include "drive/explorer_changes.h"
#include "drive/explorer_listing.h"
#include "drive/link_inspection.h"
#include "uploader/upload_commands.h"
#include "uploader/upload_creation_commands.h"

namespace vantoria {

// Every command of the bridge, in registration order.
const std::vector<CommandEntry>& command_table() {
  // Built once, on the first call, which the language makes thread-safe, and constant afterwards.
  // Pointers into it therefore stay valid for worker threads. Names must be unique, because the
  // search stops at the first match and a second row of the same name would not be reached.
  static const std::vector<CommandEntry> table = {
      {"get_default_download_dir", get_default_download_dir},
      {"open_local_path", open_local_path},
      {"save_auth_config", save_auth_config},
      {"get_auth_config", get_auth_config},
      {"get_current_user", get_current_user},
      {"start_google_login", start_google_login},
      {"login_with_cookies", login_with_cookies},
      {"logout_google", logout_google},
      {"inspect_drive_link", inspect_drive_link},
      {"add_download_task", add_download_task_command},
      {"add_folder_download_tasks", add_folder_download_tasks},
      {"start_download_task", start_download_task},
      {"pause_download_task", pause_download_task},
      {"get_download_tasks", get_download_tasks},
      {"get_transfer_snapshot", get_transfer_snapshot},
      {"set_max_concurrent_downloads", set_max_concurrent_downloads},
      {"get_max_concurrent_downloads", get_max_concurrent_downloads},
      {"pause_folder", pause_folder},
      {"resume_folder", resume_folder},
      {"pause_all_downloads", pause_all_downloads},
      {"resume_all_downloads", resume_all_downloads},
      {"add_upload_task", add_upload_task_command},
      {"start_upload_task", start_upload_task},
      {"pause_upload_task", pause_upload_task},
      {"get_upload_tasks", get_upload_tasks},
      {"pick_local_file", pick_local_file},
      {"pick_local_folder", pick_local_folder},
      {"inspect_local_upload_path", inspect_local_upload_path_command},
      {"list_drive_folders", list_drive_folders_command},
      {"get_or_create_default_vantoria_folder", get_or_create_default_vantoria_folder},
      {"create_upload_tasks", create_upload_tasks_command},
      {"set_max_concurrent_uploads", set_max_concurrent_uploads},
      {"get_max_concurrent_uploads", get_max_concurrent_uploads},
      {"pause_upload_folder", pause_upload_folder},
      {"resume_upload_folder", resume_upload_folder},
      {"pause_all_uploads", pause_all_uploads},
      {"resume_all_uploads", resume_all_uploads},
      {"list_drive_explorer", list_drive_explorer},
      {"create_drive_explorer_folder", create_drive_explorer_folder},
      {"trash_drive_explorer_item", trash_drive_explorer_item},
      {"download_file_from_explorer", download_file_from_explorer_command},
      {"download_folder_from_explorer", download_folder_from_explorer_command},
      {"remove_download_task", remove_download_task},
      {"remove_download_folder", remove_download_folder},
      {"clear_completed_downloads", clear_completed_downloads},
      {"clear_all_downloads", clear_all_downloads},
      {"remove_upload_task", remove_upload_task},
      {"remove_upload_folder", remove_upload_folder},
      {"clear_completed_uploads", clear_completed_uploads},
      {"clear_all_uploads", clear_all_uploads},
  };
  return table;
}

std::string unknown_command_error(std::string_view name) {
  return fmt::format("command {} not found", name);
}

namespace {

// Compares the whole name, case included, and returns null when no row matches, which the two
// callers report in different ways.
const CommandEntry* find_command(std::string_view name) {
  const auto& table = command_table();
  const auto it = std::ranges::find(table, name, &CommandEntry::name);
  return it == table.end() ? nullptr : &*it;
}

// Decodes, runs and answers; whatever a body throws becomes its one answer.
CommandResult run_command(const AppHandle& app, const CommandEntry& command,
                          std::string_view payload_json) {
  // Empty text leaves this empty object in place, so a command without arguments needs no payload.
  // Text that is present must parse, or the body is not run at all.
  Json payload = Json::object();
  if (!payload_json.empty()) {
    auto parsed = parse_json_strict(payload_json);
    if (!parsed) {
      return std::unexpected(
          fmt::format("invalid args for command `{}`: {}", command.name, parsed.error()));
    }
    payload = std::move(*parsed);
  }
  try {
    // The payload is a local of this function, so a body must finish with its arguments before it
    // returns.
    return command.body(app, CommandArgs(command.name, payload));
  } catch (const ArgumentError& e) {
    // Argument errors are caught first and pass on their own text unchanged. Other exceptions get
    // the command's name in front: a body of pause_folder throwing "disk full" answers "command
    // pause_folder failed: disk full".
    return std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("command {} failed: {}", command.name, e.what()));
  } catch (...) {
    // Catches what is not a std::exception; let through, it would leave the worker thread's
    // function and end the process.
    return std::unexpected(fmt::format("command {} failed", command.name));
  }
}

}  // namespace

bool handle_invoke(const AppHandle& app, std::string_view name, std::string payload_json,
                   Responder respond) {
  const CommandEntry* command = find_command(name);
  if (!command)
    return false;
  // Shared with the work, so that a command whose thread cannot start still answers once.
  auto responder = std::make_shared<Responder>(std::move(respond));
  // The closure owns copies of all it needs, since this function may return before the work runs.
  // The command is held as a plain pointer, which is enough because the table is static.
  auto started = app.try_spawn([app, command, payload = std::move(payload_json), responder] {
    (*responder)(run_command(app, *command, payload));
  });
  // Here the responder runs on the calling thread, whereas normally it runs on the worker, so it
  // has to cope with both.
  if (!started)
    (*responder)(
        std::unexpected(fmt::format("command {} failed: {}", command->name, started.error())));
  // True means that the name was known and an answer is given, even if that answer is the failure
  // to start.
  return true;
}

CommandResult invoke_command(const AppHandle& app, std::string_view name,
                             std::string_view payload_json) {
  const CommandEntry* command = find_command(name);
  if (!command)
    return std::unexpected(unknown_command_error(name));
  return run_command(app, *command, payload_json);
}

}  // namespace vantoria
