/*
 * Looks up one key at a time in a command's payload and converts its value, or throws
 * ArgumentError. The getters for mandatory values go through required, which settles absence
 * first, so they judge only the type. optional_text does its own lookup, because absence is an
 * answer there and not an error.
 */
#include "core/command_args.h"

#include <fmt/format.h>

namespace vantoria {

const Json& CommandArgs::required(std::string_view key) const {
  static const Json kNull;
  const auto it = payload_.is_object() ? payload_.find(key) : payload_.end();
  // A null value counts as missing, as it does for the page's own bridge.
  if (!payload_.is_object() || it == payload_.end() || it->is_null()) {
    throw ArgumentError(fmt::format("command {} missing required key {}", command_, key));
  }
  // Refers into the payload, so it is valid only as long as the payload is.
  return *it;
}

ArgumentError CommandArgs::invalid(std::string_view key, std::string_view why) const {
  return ArgumentError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why));
}

std::string CommandArgs::text(std::string_view key) const {
  const Json& value = required(key);
  if (!value.is_string()) {
    throw invalid(key,
                  fmt::format("invalid type: {}, expected a string", describe_json_value(value)));
  }
  return value.get<std::string>();
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  // Without an object there are no keys, so this counts as absent, where required would throw.
  if (!payload_.is_object())
    return std::nullopt;
  const auto it = payload_.find(key);
  if (it == payload_.end() || it->is_null())
    return std::nullopt;
  // Absent and null give nullopt, but a wrong type such as 5 still throws.
  if (!it->is_string()) {
    throw invalid(key,
                  fmt::format("invalid type: {}, expected a string", describe_json_value(*it)));
  }
  return it->get<std::string>();
}

std::uint64_t CommandArgs::unsigned_integer(std::string_view key) const {
  auto n = read_unsigned(required(key));
  if (!n)
    throw invalid(key, n.error());
  return *n;
}

}  // namespace vantoria
