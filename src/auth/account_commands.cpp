/*
 * Reads and changes the account part of the state. Readers copy under the read lock and build JSON
 * after it; writers change memory under the write lock, release it, then save the file.
 */
#include "auth/account_commands.h"

#include "core/command_args.h"
#include "state/records_json.h"
#include "state/state_file.h"

namespace vantoria {

namespace {

// Success is the JSON text null. A failed save returns its error, but the change in memory stays.
CommandResult null_or_save_error(AppState& state) {
  if (auto saved = save_state(state); !saved)
    return std::unexpected(saved.error());
  return "null";
}

}  // namespace

CommandResult get_current_user(const AppHandle& app, const CommandArgs&) {
  std::optional<GoogleUser> user;
  {
    auto data = app.state().state.read();
    user = data->user;
  }
  if (!user)
    return "null";
  std::string text;
  JsonWriter out(text);
  serialize_google_user(out, *user);
  return text;
}

CommandResult logout_google(const AppHandle& app, const CommandArgs&) {
  {
    auto data = app.state().state.write();
    data->tokens.reset();
    data->token_expiry.reset();
    data->user.reset();
    // A sign-in kept sealed from an earlier start is ended too.
    data->unopened.tokens.reset();
    data->unopened.user.reset();
  }
  return null_or_save_error(app.state());
}

CommandResult get_auth_config(const AppHandle& app, const CommandArgs&) {
  GoogleAuthConfig config;
  {
    auto data = app.state().state.read();
    config = data->config;
  }
  std::string text;
  JsonWriter out(text);
  serialize_google_auth_config(out, config);
  return text;
}

CommandResult save_auth_config(const AppHandle& app, const CommandArgs& args) {
  // Read before the lock is taken, so an argument that throws leaves the old settings untouched.
  GoogleAuthConfig config = args.record("config", read_google_auth_config);
  {
    auto data = app.state().state.write();
    data->config = std::move(config);
    // The new settings also replace any still held sealed from an earlier start.
    data->unopened.config.reset();
  }
  return null_or_save_error(app.state());
}

}  // namespace vantoria
