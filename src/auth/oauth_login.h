#pragma once
// Sign-in through the consent screen in the user's browser: a loopback listener receives the
// redirect, the code is exchanged (with PKCE) for tokens, the profile is worked out, and the
// sign-in is stored and saved.

#include <chrono>
#include <expected>
#include <string>

#include "core/command.h"
#include "state/app_state.h"

namespace vantoria {

// How long the browser has to come back before the sign-in gives up.
inline constexpr std::chrono::minutes kConsentWait{5};

struct OAuthLoginOptions {
  std::chrono::milliseconds callback_wait = kConsentWait;
};

// The command's body. Holds no lock while it waits for the browser or the network.
[[nodiscard]] std::expected<GoogleUser, std::string> run_google_oauth_login(
    AppState& app, const OAuthLoginOptions& options = {});

// The client settings one sign-in uses: each stored value unless it is blank, then the build's.
[[nodiscard]] GoogleAuthConfig effective_consent_config(const GoogleAuthConfig& stored,
                                                        const GoogleAuthConfig& built_in);

CommandResult start_google_login(const AppHandle& app, const CommandArgs& args);

}  // namespace vantoria
