#pragma once
// Text rules that protocols define over ASCII only: header names, hex escapes, decimal sizes. Bytes
// outside ASCII pass through untouched (Unicode case mapping is in unicode_case.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantoria {

[[nodiscard]] constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] std::string ascii_lower(std::string_view text);

[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// 0 to 15 for 0-9, a-f and A-F; -1 for any other byte.
[[nodiscard]] constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// An optional "+" then one or more digits, within 64 bits (leading zeros allowed).
[[nodiscard]] std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace vantoria
