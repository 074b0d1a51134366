#pragma once
// Sign-in with the cookies a browser exports: parsed, required to hold a session cookie, checked
// once against the Drive "My Drive" page, then stored as a cookie session and saved.

#include <expected>
#include <string>
#include <string_view>

#include "core/command.h"
#include "state/app_state.h"

namespace vantoria {

[[nodiscard]] std::expected<GoogleUser, std::string> run_cookie_login(AppState& app,
                                                                      std::string_view email,
                                                                      std::string_view cookies);

// Arguments "email" and "cookies" (texts).
CommandResult login_with_cookies(const AppHandle& app, const CommandArgs& args);

}  // namespace vantoria
