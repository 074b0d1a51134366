#pragma once
// Refreshing the OAuth access token with the stored refresh token, and the in-memory expiry rule
// that every routine storing new tokens follows.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/endpoints.h"
#include "state/app_state.h"
#include "state/records.h"

namespace vantoria {

// POSTs the refresh grant to the token endpoint through a short-lived client of its own. Changes no
// stored state: the caller stores the result.
[[nodiscard]] std::expected<GoogleTokens, std::string> refresh_access_token(
    const net::Endpoints& endpoints, std::string_view client_id, std::string_view client_secret,
    std::string_view refresh_token);

// now + expires_in - 60 s (never before now), or now + 3,540 s when expires_in is absent.
[[nodiscard]] std::chrono::steady_clock::time_point token_expiry_after(
    std::optional<std::uint64_t> expires_in,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

enum class RefreshStore { stored, sign_in_changed };

// Stores a refresh result and saves, unless the sign-in was ended or replaced while the refresh ran
// (no stored tokens, or a stored access token other than `refreshed_from`): then nothing changes.
// A failed save is returned as its error text; the new tokens stay in memory.
[[nodiscard]] std::expected<RefreshStore, std::string> store_refreshed_tokens(
    AppState& app, std::string_view refreshed_from, GoogleTokens refreshed);

}  // namespace vantoria
