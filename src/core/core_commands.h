#pragma once
// The commands that belong to the core itself.

#include "core/command.h"

namespace vantoria {

CommandResult open_local_path(const AppHandle& app, const CommandArgs& args);
CommandResult get_transfer_snapshot(const AppHandle& app, const CommandArgs& args);

}  // namespace vantoria
