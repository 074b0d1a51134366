#pragma once
// The one way JSON text is read: the state file, command payloads, the bridge's messages and every
// answer from Google. Nesting is bounded, so that no document can exhaust the stack of the code
// that copies, compares or writes it afterwards, and the reader's own memory stays in proportion
// to the text.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantoria {

using Json = nlohmann::json;

// Containers open at once; far beyond any document of this program's or of Google's.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses JSON text; where a key is repeated in one object the last member wins.
[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text);

// As parse_json, for readers that only ask whether they got a value: text that is refused gives a
// discarded value, as nlohmann's parse does when told not to throw.
[[nodiscard]] Json parse_json_or_discarded(std::string_view text);

// Parses JSON text; an object with two members of the same key is rejected (command payloads).
[[nodiscard]] std::expected<Json, std::string> parse_json_strict(std::string_view text);

// Keys that must not appear twice in the objects at one place of a document. The place is named
// by its path: "" the top-level object, "files" the value of its member "files", "files[]" the
// elements of that array, "a/b" the member "b" of the member "a".
struct WatchedKeys {
  std::string_view path;
  std::span<const std::string_view> keys;
};

// Parses JSON text; a repeated key is rejected only where `watched` lists it (a key its reader
// uses); anywhere else the last member of that key wins.
[[nodiscard]] std::expected<Json, std::string> parse_json_refusing_repeats(
    std::string_view text, std::span<const WatchedKeys> watched);

}  // namespace vantoria
