#pragma once
// The standard reason phrases of HTTP status codes, as error texts name them.

#include <optional>
#include <string>
#include <string_view>

namespace vantoria::net {

// The standard phrase of the code ("Not Found" for 404); nothing for a code that has none.
[[nodiscard]] std::optional<std::string_view> reason_phrase(long status);

// "404 Not Found"; "<code> <unknown status code>" for a code without a standard phrase.
[[nodiscard]] std::string status_with_reason(long status);

}  // namespace vantoria::net
