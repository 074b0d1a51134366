#pragma once
// Reading the state file back at start-up. Forgiving: every member is taken on its own, and
// whatever is missing, null or unreadable keeps its default without a message. Every task that was
// waiting or running comes back paused, so nothing starts by itself after a restart.

#include "state/app_state.h"
#include "state/records_json.h"

namespace vantoria {

// Runs once, on the main thread, before anything else can reach the state.
void load_state(AppState& app);

// The task lists and limits of a parsed document; the caller holds the write lock.
void load_task_lists(StateData& data, const Json& document);

// Reads a document's text into the state (what load_state does once it has the bytes).
void load_state_from_text(AppState& app, std::string_view text);

}  // namespace vantoria
