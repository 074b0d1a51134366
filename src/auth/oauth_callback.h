#pragma once
// The browser's redirect back to the loopback listener: taking the authorization code out of it,
// and the page the browser is shown once the code has been taken.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoria {

// The code of the request's first line, only when its "state" equals `state`; else nothing (an
// "error" callback included).
[[nodiscard]] std::optional<std::string> extract_authorization_code(std::string_view request,
                                                                    std::string_view state);

// Whether a request is this sign-in's own redirect: a GET of /callback whose first "state" pair
// equals `state`. Only that request ends the wait for the browser, whatever else it holds.
[[nodiscard]] bool is_own_callback(std::string_view request, std::string_view state);

// application/x-www-form-urlencoded pairs: "&" separates, empty pieces skipped, "+" is a space,
// percent escapes decoded, invalid UTF-8 replaced.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> decode_form_pairs(
    std::string_view text);

// The whole HTTP reply with the success page, written as one text.
[[nodiscard]] const std::string& callback_reply();

// The whole HTTP reply to any other request that reaches the listener while it waits.
[[nodiscard]] const std::string& callback_refusal();

}  // namespace vantoria
