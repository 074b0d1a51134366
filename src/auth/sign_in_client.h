#pragma once
// The short-lived HTTP clients of the sign-in: the code exchange with its profile requests, the
// token refresh and the cookie validation each get one of their own, never the shared client.

#include <memory>
#include <string_view>

#include "net/http_client.h"

namespace vantoria {

inline constexpr std::string_view kDesktopUserAgent = "Vantoria/1.0 (Windows; Desktop)";
inline constexpr std::chrono::seconds kSignInRequestTimeout{15};

// A client with that user agent and a 15 s limit on each whole request; when it cannot be built,
// one with default settings. Null only when not even that can be built.
[[nodiscard]] std::shared_ptr<net::HttpClient> make_sign_in_client(std::string_view user_agent,
                                                                   int max_redirects = 10);

}  // namespace vantoria
