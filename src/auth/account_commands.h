#pragma once
// The account and client-settings commands: who is signed in, sign-out, and the OAuth client
// settings. None of them moves the revision or wakes a queue.

#include "core/command.h"

namespace vantoria {

CommandResult get_current_user(const AppHandle& app, const CommandArgs& args);
CommandResult logout_google(const AppHandle& app, const CommandArgs& args);
CommandResult get_auth_config(const AppHandle& app, const CommandArgs& args);
CommandResult save_auth_config(const AppHandle& app, const CommandArgs& args);

}  // namespace vantoria
