#pragma once
// A save that a worker asks for and never waits for: a transfer goes on while the state file is
// written, and a save of the whole list per step would hold up every transfer.

#include <future>

#include "core/app_handle.h"

namespace vantoria {

// Saves the state file on a thread of its own and returns at once; the future is ready once that
// save has ended. Where no thread can be had, it is ready at once and the next save carries the
// change (a transfer's end always saves).
std::future<void> save_state_in_background(const AppHandle& app);

}  // namespace vantoria
