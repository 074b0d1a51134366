/*
 * Every command here has the same shape: it takes the app handle and the arguments and gives back
 * a CommandResult, which holds either reply text or an error. The argument names, such as taskId
 * and packageId, are fixed in the definitions, so a rename there changes what callers must send.
 */
#pragma once
// The upload engine's queue commands: each decodes its arguments, then hands over to the queue or
// to add_upload_task.

#include "core/command.h"

namespace vantoria {

CommandResult add_upload_task_command(const AppHandle& app, const CommandArgs& args);
CommandResult start_upload_task(const AppHandle& app, const CommandArgs& args);
CommandResult pause_upload_task(const AppHandle& app, const CommandArgs& args);
CommandResult get_upload_tasks(const AppHandle& app, const CommandArgs& args);
// Replies with the limit the queue stored, which callers should use instead of their count.
CommandResult set_max_concurrent_uploads(const AppHandle& app, const CommandArgs& args);
CommandResult get_max_concurrent_uploads(const AppHandle& app, const CommandArgs& args);
CommandResult pause_upload_folder(const AppHandle& app, const CommandArgs& args);
CommandResult resume_upload_folder(const AppHandle& app, const CommandArgs& args);
CommandResult pause_all_uploads(const AppHandle& app, const CommandArgs& args);
CommandResult resume_all_uploads(const AppHandle& app, const CommandArgs& args);
CommandResult remove_upload_task(const AppHandle& app, const CommandArgs& args);
CommandResult remove_upload_folder(const AppHandle& app, const CommandArgs& args);
CommandResult clear_completed_uploads(const AppHandle& app, const CommandArgs& args);
CommandResult clear_all_uploads(const AppHandle& app, const CommandArgs& args);

}  // namespace vantoria
