#pragma once
// The credentials of every authenticated Drive request: a bearer token after an OAuth sign-in, or
// the headers of a browser cookie session with its hashed authorization header.

#include <optional>
#include <string>
#include <string_view>

#include "net/endpoints.h"
#include "net/http_client.h"
#include "state/records.h"

namespace vantoria {

// The browser identity sent by cookie-session requests, cookie validation, public Drive pages and
// the download worker.
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/128.0.0.0 Safari/537.36";

// Appends the credential headers for `tokens` (none when signed out). Never replaces a header the
// caller set; a value the HTTP client refuses fails the request when it is sent.
[[nodiscard]] net::Request apply_drive_auth(net::Request request, const GoogleTokens* tokens,
                                            const net::Endpoints& endpoints);

// The value of the first cookie of that name (ASCII case ignored), trimmed; may be empty.
[[nodiscard]] std::optional<std::string> find_cookie_value(std::string_view cookie_header,
                                                           std::string_view name);

// "SAPISIDHASH {time}_{sha1 hex of "{time} {value} {origin}"}".
[[nodiscard]] std::string sapisid_hash_header(std::uint64_t unix_seconds, std::string_view value,
                                              std::string_view origin);

// The Drive web origin: scheme and host of the Drive web pages, no trailing slash.
[[nodiscard]] std::string drive_web_origin(const net::Endpoints& endpoints);

}  // namespace vantoria
