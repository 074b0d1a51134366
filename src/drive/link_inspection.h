#pragma once
// The command behind the link dialog: a pasted link or ID becomes the item's metadata and, for a
// folder, every file below it. Creates no task; after an authorization failure it refreshes the
// access token once (storing and saving it) and looks the item up again.

#include "core/command.h"

namespace vantoria {

inline constexpr std::string_view kUnparsableLinkError =
    "Could not parse a valid Google Drive file or folder ID from the link";

// Argument `link` (text). Answers a DriveLinkInfo.
[[nodiscard]] CommandResult inspect_drive_link(const AppHandle& app, const CommandArgs& args);

}  // namespace vantoria
