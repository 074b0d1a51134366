#pragma once
// A member of the state file's document as it stands in the file, for writing back a value that
// this run could not open: its keys in their order, its strings with their escapes, its numbers
// as written. Only the white space between tokens is taken out, so the document stays compact.

#include <optional>
#include <string>
#include <string_view>

namespace vantoria {

// The value of the top-level member `key` of `document`, which must be valid JSON (it has been
// parsed), with or without a UTF-8 byte-order mark before it. Where a key is repeated the last
// member counts, as in the parsed document. Nothing when the document is not an object or has no
// such member.
[[nodiscard]] std::optional<std::string> stored_member_text(std::string_view document,
                                                            std::string_view key);

}  // namespace vantoria
