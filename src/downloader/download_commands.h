/*
 * Declares the calls through which the rest of the program drives downloads. All commands share
 * one signature, an AppHandle and CommandArgs by const reference with a CommandResult back, so
 * they fit one function pointer type; a command with another shape would not. The folder lookup
 * stands apart: it takes no arguments and reports failure as the error side of std::expected.
 */
#pragma once
// The download engine's commands: each decodes its arguments, then hands over to the queue, the
// task creation or the explorer downloads.

#include <expected>
#include <string>
#include <string_view>

#include "core/command.h"

namespace vantoria {

// Names both places that default_download_dir looks at, so the text and that lookup have to change
// together.
inline constexpr std::string_view kNoDownloadsFolder =
    "Could not locate the Downloads folder: neither XDG_DOWNLOAD_DIR nor a home folder is known";

// The XDG download folder, else $HOME/Downloads; an error when neither is known.
[[nodiscard]] std::expected<std::string, std::string> default_download_dir();

CommandResult get_default_download_dir(const AppHandle& app, const CommandArgs& args);
CommandResult add_download_task_command(const AppHandle& app, const CommandArgs& args);
CommandResult add_folder_download_tasks(const AppHandle& app, const CommandArgs& args);
CommandResult start_download_task(const AppHandle& app, const CommandArgs& args);
CommandResult pause_download_task(const AppHandle& app, const CommandArgs& args);
CommandResult get_download_tasks(const AppHandle& app, const CommandArgs& args);
// DownloadQueue::set_limit clamps what it stores to 1..40: 0 becomes 1 and 100 becomes 40.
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
// DownloadQueue::clear_completed erases completed records only and does not wake the scheduler.
CommandResult clear_completed_downloads(const AppHandle& app, const CommandArgs& args);
CommandResult clear_all_downloads(const AppHandle& app, const CommandArgs& args);

}  // namespace vantoria
