#pragma once
// The download engine's commands.

#include "app/command_table.h"

namespace vantoria {

[[nodiscard]] std::string default_download_dir();

CommandResult get_default_download_dir(const AppHandle& app, const CommandArgs& args);

}  // namespace vantoria
