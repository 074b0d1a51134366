#pragma once
// Random version-4 UUIDs from the operating system's random source, in their 36-character
// hyphenated lower-case form.

#include <string>
#include <string_view>

namespace vantoria {

[[nodiscard]] std::string new_uuid_v4();
[[nodiscard]] bool is_uuid_text(std::string_view text);

}  // namespace vantoria
