#pragma once
// Unicode text services beyond UTF-8 checks: full case mapping (one character may become several,
// "ß" upper-cases to "SS") and splitting at White_Space characters.

#include <string>
#include <string_view>
#include <vector>

namespace vantoria {

[[nodiscard]] std::string unicode_upper(std::string_view text);
[[nodiscard]] std::string unicode_lower(std::string_view text);

// The pieces between runs of White_Space characters; no empty pieces.
[[nodiscard]] std::vector<std::string_view> split_unicode_space(std::string_view text);

// The text with its first character upper-cased (full mapping) and the rest unchanged.
[[nodiscard]] std::string capitalize_first(std::string_view word);

}  // namespace vantoria
