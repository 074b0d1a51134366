#pragma once
// Decoding a command's arguments from its JSON payload, as the bridge's type table says. A failed
// argument throws ArgumentError with the bridge's text; the dispatcher turns it into the call's
// answer before the body has changed anything (bodies decode all arguments first).

#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "state/records_json.h"

namespace vantoria {

class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const Json& payload)
      : command_(command), payload_(payload) {}

  [[nodiscard]] std::string text(std::string_view key) const;
  [[nodiscard]] std::optional<std::string> optional_text(std::string_view key) const;
  [[nodiscard]] std::uint64_t unsigned_integer(std::string_view key) const;

  // A record or list read by `read` (one of the records_json readers).
  template <class Read>
  [[nodiscard]] auto record(std::string_view key, Read read) const {
    const Json& value = required(key);
    auto decoded = read(value);
    if (!decoded)
      throw invalid(key, decoded.error());
    return std::move(*decoded);
  }

 private:
  [[nodiscard]] const Json& required(std::string_view key) const;
  [[nodiscard]] ArgumentError invalid(std::string_view key, std::string_view why) const;

  std::string_view command_;
  const Json& payload_;
};

}  // namespace vantoria
