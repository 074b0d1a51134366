#pragma once
// The command bridge: the back end's only entrance for the front end. handle_invoke picks a command
// by its exact name, runs it on a thread of its own and answers through the responder exactly once.

#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"

namespace vantoria {

// Every registered command, in registration order.
[[nodiscard]] const std::vector<CommandEntry>& command_table();

// Starts the named command with the payload (a JSON object as text; empty text counts as {}).
// Returns false, without answering, when the name is not a command.
bool handle_invoke(const AppHandle& app, std::string_view name, std::string payload_json,
                   Responder respond);

// Runs a command on the calling thread and returns its answer; for tests and the bridge's own use.
// An unknown name answers with the bridge's unknown-command error.
[[nodiscard]] CommandResult invoke_command(const AppHandle& app, std::string_view name,
                                           std::string_view payload_json);

[[nodiscard]] std::string unknown_command_error(std::string_view name);

}  // namespace vantoria
