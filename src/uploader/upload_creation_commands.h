#pragma once
// The commands with which the front end chooses what to upload and where: the native pickers, the
// look at a local path, the Drive folders offered as targets, and the creation of upload tasks.

#include "core/command.h"

namespace vantoria {

// The dialog titles; the folder picker keeps its title when it chooses a download folder.
inline constexpr std::string_view kPickFileTitle = "Select File to Upload";
inline constexpr std::string_view kPickFolderTitle = "Select Folder to Upload";

CommandResult pick_local_file(const AppHandle& app, const CommandArgs& args);
CommandResult pick_local_folder(const AppHandle& app, const CommandArgs& args);
CommandResult inspect_local_upload_path_command(const AppHandle& app, const CommandArgs& args);
CommandResult list_drive_folders_command(const AppHandle& app, const CommandArgs& args);
CommandResult get_or_create_default_vantoria_folder(const AppHandle& app, const CommandArgs& args);
CommandResult create_upload_tasks_command(const AppHandle& app, const CommandArgs& args);

}  // namespace vantoria
