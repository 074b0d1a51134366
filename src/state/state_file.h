#pragma once
// The state file: where it lies, its document, and save_state, the one routine that writes it.
// Saves are coalesced (a save that a later one already covered returns without touching the disk),
// never run two at a time, and replace the file atomically: a temporary sibling is written, flushed
// and renamed over it. Both files are readable by the user only.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "state/app_state.h"

namespace vantoria {

inline constexpr std::string_view kStateFolderName = "FerryDock";
inline constexpr std::string_view kStateFileName = "state.json";

// The state file's path in the user's data folder; creates the folder (failures are ignored, the
// save then fails to create its temporary file). nullopt when the data folder is unknown. A
// folder that is a link or another user's is left untouched: saves fail naming it, and the
// loader reads nothing from it.
[[nodiscard]] std::optional<std::filesystem::path> get_state_file_path();

// "state.json" -> "state.json.tmp".
[[nodiscard]] std::filesystem::path temporary_state_file_path(const std::filesystem::path& path);

// Writes the persisted part of the state (config, tokens, user, both lists, both limits) as the
// compact document, with the four sign-in secrets in their protected form (an empty one plain).
// A secret that cannot be sealed is left out: its member is written as null (the tokens with the
// user), and the reason is answered.
[[nodiscard]] std::optional<std::string> write_persisted_state(std::string& out,
                                                               const StateData& data,
                                                               SecretProtector& secrets);

// The caller holds neither the state lock nor the save lock. Once the file is in place, the
// finished downloads whose "completed" it holds are handed to their release (see
// finished_downloads.h), whoever asked for the save.
[[nodiscard]] std::expected<void, std::string> save_state(AppState& app);

// Before the process ends: waits up to `limit` for the saves under way to return, then keeps any
// later save from starting. False when a save was still running at the deadline.
bool end_saves_before_exit(AppState& app, std::chrono::milliseconds limit);

}  // namespace vantoria
