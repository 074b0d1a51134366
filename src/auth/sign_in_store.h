#pragma once
// Storing a finished sign-in: credentials, the in-memory token expiry and the user replace what
// was stored, then the state file is saved. Neither the revision nor a queue is touched.

#include <expected>
#include <string>

#include "state/app_state.h"

namespace vantoria {

// A failed save is returned as its error text; the sign-in then stays in memory.
[[nodiscard]] std::expected<void, std::string> store_sign_in(AppState& app, GoogleTokens tokens,
                                                             GoogleUser user);

}  // namespace vantoria
