#pragma once
// Looking one Drive item up by its ID: through the Drive API with the caller's credentials, and,
// when the API refuses, through the public pages. The three refusals without a public answer are
// the fixed codes the front end recognises.

#include <expected>
#include <string>
#include <string_view>

#include "drive/drive_records.h"
#include "state/app_state.h"

namespace vantoria {

inline constexpr std::string_view kUnauthorizedCode = "UNAUTHORIZED_OR_EXPIRED_TOKEN";
inline constexpr std::string_view kAccessDeniedCode = "ACCESS_DENIED_OR_RATE_LIMITED";
inline constexpr std::string_view kNotFoundCode = "NOT_FOUND_OR_PRIVATE";

// The fixed code of 401, 403 and 404; nullopt for every other status.
[[nodiscard]] std::optional<std::string_view> refusal_code(long status);

// Uses only the shared HTTP client and the endpoints of `state`; takes no lock. `tokens` is the
// caller's own copy (null when signed out).
[[nodiscard]] std::expected<DriveFileMetadata, std::string> fetch_file_metadata(
    AppState& state, std::string_view id, const GoogleTokens* tokens);

}  // namespace vantoria
