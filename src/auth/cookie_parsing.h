#pragma once
// Reading the cookies a browser exports (a JSON object or array, Netscape cookie-file lines, or
// name=value header text) and what a cookie session is made of.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantoria {

// Keyed by exact name; a name found again replaces the earlier value.
using CookieMap = std::map<std::string, std::string>;

// The cookies of a pasted text (already trimmed). The JSON forms are tried first; when they give
// nothing, the text is read line by line. Where the export names a cookie's domain, only those of
// google.com and its subdomains are kept.
[[nodiscard]] CookieMap parse_cookie_text(std::string_view text);

// SID, HSID, SSID, APISID, SAPISID, or a name holding 1PSID or 3PSID (case ignored).
[[nodiscard]] bool has_session_cookie(const CookieMap& cookies);

// "name=value; name=value".
[[nodiscard]] std::string cookie_header(const CookieMap& cookies);

// Whether a byte below 32 other than tab, or 127, is in any name or value: such a header cannot be
// sent.
[[nodiscard]] bool has_control_character(const CookieMap& cookies);

// The display name of a cookie sign-in: the address's local part, "." as word breaks, each word
// capitalised; "Google User" when nothing is left.
[[nodiscard]] std::string display_name_from_email(std::string_view email);

}  // namespace vantoria
