#pragma once
// Start-up half of crash-safe finishing: every loaded task's partial name is settled as the table
// in finished_partials.cpp says. A task whose destination already is its partial file (the process
// ended between placing the file and saving "completed") is completed, and its partial name goes
// with the save that holds that, this one or a later one; a completed task's second name goes, a
// file that waited for its move is moved into place, and one whose destination another file took
// fails and keeps its partial file, as it would have within the run. A task whose file the saved
// record says waited for its move, and which now is at the destination with no partial name left
// (the process ended between the move and the save of "completed"), is completed: known by its
// size and modification time, whatever numbers the drive gives it now. A record whose drive shows
// neither of its names (not mounted yet, say) is kept: a start of the task, once the drive is
// back, asks it as this step would, and so does the next start.

#include "state/app_state.h"

namespace vantoria {

// Runs once after the state file is loaded, before any transfer can start. Saves only when it
// completed or failed a task.
void complete_placed_downloads(AppState& app);

}  // namespace vantoria
