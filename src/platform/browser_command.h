#pragma once
// The user's browser as $BROWSER names it: a colon-separated list of commands, tried in order,
// each split at white space and run directly (never through a shell). "%s" in a command stands
// for the address; a command without it gets the address as its last argument.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria {

// The argument vectors of the commands in `browser_variable`, for `url`; empty entries dropped.
[[nodiscard]] std::vector<std::vector<std::string>> browser_command_lines(
    std::string_view browser_variable, std::string_view url);

// Starts the first command of $BROWSER that can be started. Error: $BROWSER is unset or names no
// command, or why none of them started; the caller then uses the desktop's default handler.
[[nodiscard]] std::expected<void, std::string> start_browser_from_environment(std::string_view url);

}  // namespace vantoria
