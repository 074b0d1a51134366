#pragma once
// The pieces of a Drive request address that come from outside: IDs from pasted links and pages,
// the user's search text, page tokens. Each goes through one of these (or, in a query value,
// net::form_serialize_value) before it is put in.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantoria {

// Every apostrophe becomes \' and nothing else changes (the upload engine's folder lookup relies
// on exactly this).
[[nodiscard]] std::string escape_drive_query_quotes(std::string_view text);

// For text put between apostrophes in a Drive search expression: a backslash before every
// backslash and every apostrophe, so the text can never end its literal.
[[nodiscard]] std::string escape_drive_query_literal(std::string_view text);

// An ID that may name a Drive item in a request path: "", "." and ".." would change the path
// itself once percent-encoded (they are left as they are), so they are no Drive IDs.
[[nodiscard]] bool is_drive_id(std::string_view id);

// Sums of sizes reported by the outside world stop at the largest value instead of wrapping.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace vantoria
