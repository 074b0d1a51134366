#pragma once
// Start-up of the back end, independent of the window: the shared HTTP client, AppState with its
// start values and the state file read into it, then (once the window exists) the set-up hook.

#include <memory>

#include "core/app_handle.h"

namespace vantoria {

// Builds the shared HTTP client, creates AppState with its defaults and loads the state file into
// it. Runs on the main thread before any window exists; a client that cannot be built at all is
// fatal.
[[nodiscard]] std::shared_ptr<AppState> create_app_state();

// The set-up hook: creates both wake-up channels, registers their senders with the handle and
// starts the two schedulers. Sends no wake-up, so no pass runs at start-up. The window icon is the
// shell's.
void setup_app(const AppHandle& app);

}  // namespace vantoria
