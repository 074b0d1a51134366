#pragma once
// Start-up of the back end, independent of the window: AppState with its start values, the shared
// HTTP client and the state file read into it, then (once the window exists) the set-up hook.

#include <memory>

#include "core/app_handle.h"

namespace vantoria {

// Creates AppState with its defaults, without reading anything: the window can be built around it
// before the state file is read.
[[nodiscard]] std::shared_ptr<AppState> create_app_state();

// Builds the shared HTTP client and loads the state file into `state`. Runs on the main thread
// before any command or background task can use the state; a client that cannot be built at all
// is fatal.
void load_app_state(AppState& state);

// The set-up hook: creates both wake-up channels, registers their senders with the handle and
// starts the two schedulers. Sends no wake-up, so no pass runs at start-up. The window icon is the
// shell's.
void setup_app(const AppHandle& app);

}  // namespace vantoria
