#pragma once
// The explorer's two commands that change the Drive: a new folder (in the root or in a folder)
// and moving an item to the trash. Neither touches the application's own state.

#include "core/command.h"

namespace vantoria {

// Arguments `parentId` (optional) and `folderName`. Answers the new folder's DriveExplorerItem.
[[nodiscard]] CommandResult create_drive_explorer_folder(const AppHandle& app,
                                                         const CommandArgs& args);

// Argument `itemId`. Answers null.
[[nodiscard]] CommandResult trash_drive_explorer_item(const AppHandle& app,
                                                      const CommandArgs& args);

}  // namespace vantoria
