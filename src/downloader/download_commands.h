#pragma once
// The download engine's commands: each decodes its arguments, then hands over to the queue, the
// task creation or the explorer downloads.

#include <string>

#include "core/command.h"

namespace vantoria {

// The XDG download folder ("/tmp" when neither it nor a home folder is known).
[[nodiscard]] std::string default_download_dir();

CommandResult get_default_download_dir(const AppHandle& app, const CommandArgs& args);
CommandResult add_download_task_command(const AppHandle& app, const CommandArgs& args);
CommandResult add_folder_download_tasks(const AppHandle& app, const CommandArgs& args);
CommandResult start_download_task(const AppHandle& app, const CommandArgs& args);
CommandResult pause_download_task(const AppHandle& app, const CommandArgs& args);
CommandResult get_download_tasks(const AppHandle& app, const CommandArgs& args);
CommandResult set_max_concurrent_downloads(const AppHandle& app, const CommandArgs& args);
CommandResult get_max_concurrent_downloads(const AppHandle& app, const CommandArgs& args);
CommandResult pause_folder(const AppHandle& app, const CommandArgs& args);
CommandResult resume_folder(const AppHandle& app, const CommandArgs& args);
CommandResult pause_all_downloads(const AppHandle& app, const CommandArgs& args);
CommandResult resume_all_downloads(const AppHandle& app, const CommandArgs& args);
CommandResult download_file_from_explorer_command(const AppHandle& app, const CommandArgs& args);
CommandResult download_folder_from_explorer_command(const AppHandle& app, const CommandArgs& args);
CommandResult remove_download_task(const AppHandle& app, const CommandArgs& args);
CommandResult remove_download_folder(const AppHandle& app, const CommandArgs& args);
CommandResult clear_completed_downloads(const AppHandle& app, const CommandArgs& args);
CommandResult clear_all_downloads(const AppHandle& app, const CommandArgs& args);

}  // namespace vantoria
