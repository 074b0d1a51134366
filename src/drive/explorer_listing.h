#pragma once
// The Drive explorer's listing: one page of a folder's items, or of a search by name over the
// whole Drive. Also what the explorer's other commands share with it: the signed-in check, the
// session-expired rule and the Drive's file resources as the explorer reads them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.h"
#include "drive/drive_records.h"
#include "state/records_json.h"

namespace vantoria {

inline constexpr std::string_view kDriveLoginRequired = "Google Drive login is required";
inline constexpr std::string_view kSessionExpired =
    "Your Google session has expired. Please log in again.";

// A refused Drive answer counts as an expired session on 401, or when its body holds one of the
// Drive's authentication complaints.
[[nodiscard]] bool is_session_expired(long status, std::string_view body);

// A copy of the stored tokens, or the login-required error; the lock is held only for the copy.
[[nodiscard]] std::expected<GoogleTokens, std::string> copy_stored_tokens(AppState& state);

// The Drive's files.list answer: `files` (absent: none) of items with `id` and `name` required,
// the other members strings when present; a wrong type rejects the answer.
[[nodiscard]] std::expected<DriveExplorerListing, std::string> read_explorer_page(
    const Json& value);

// Arguments `folderId`, `searchQuery`, `pageToken`, each optional. Answers a DriveExplorerListing.
[[nodiscard]] CommandResult list_drive_explorer(const AppHandle& app, const CommandArgs& args);

}  // namespace vantoria
