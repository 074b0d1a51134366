#pragma once
// What a command is: a body that takes the application handle and its decoded arguments and answers
// once, with JSON text or one error text. Every subsystem writes its commands against this type;
// the table that names them all lives above every subsystem.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_handle.h"

namespace vantoria {

// A command's answer: JSON text of the result ("null" for none), or one error text.
using CommandResult = std::expected<std::string, std::string>;
using Responder = std::function<void(CommandResult)>;

class CommandArgs;
using CommandBody = CommandResult (*)(const AppHandle& app, const CommandArgs& args);

struct CommandEntry {
  std::string_view name;
  CommandBody body;
};

// The answer of a command that has no value: null, or the step's error text.
[[nodiscard]] inline CommandResult null_or_error(const std::expected<void, std::string>& done) {
  if (!done)
    return std::unexpected(done.error());
  return "null";
}

}  // namespace vantoria
