#pragma once
// Start-up half of crash-safe finishing: a download whose destination already is its partial file
// (the process ended between placing the file and saving "completed") is completed and saved; then
// every completed task's partial name is settled (released, or its file moved into place where
// hard links are refused), so no full-size hidden file outlives its task. A file that waits for a
// move onto a destination another one took in the same pass stays, and its task fails.

#include "state/app_state.h"

namespace vantoria {

// Runs once after the state file is loaded, before any transfer can start. Saves only when it
// completed or failed a task.
void complete_placed_downloads(AppState& app);

}  // namespace vantoria
