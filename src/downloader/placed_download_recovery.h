#pragma once
// Start-up half of crash-safe finishing: a download whose destination already is its partial file
// (the process ended between placing the file and saving "completed") is completed, saved, and
// its partial name released.

#include "state/app_state.h"

namespace vantoria {

// Runs once after the state file is loaded, before any transfer can start. Saves only when it
// found such a task.
void complete_placed_downloads(AppState& app);

}  // namespace vantoria
