#pragma once
// Byte-exact URL pieces: percent-encoding and decoding of one path segment or query value, form
// bodies, and the origin of an address (what decides whether credentials may follow a redirect).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoria::net {

// Leaves A-Z a-z 0-9 - _ . ~ as they are; every other byte becomes %XX (upper-case hex).
[[nodiscard]] std::string percent_encode(std::string_view text);

// application/x-www-form-urlencoded: name=value pairs joined by "&", space as "+".
[[nodiscard]] std::string form_encode(
    const std::vector<std::pair<std::string, std::string>>& fields);

// The URL Standard's application/x-www-form-urlencoded byte serializer for one value:
// A-Z a-z 0-9 * - . _ stay, a space becomes "+", every other byte %XX (upper-case hex). Unlike
// form_encode it escapes "~" and keeps "*".
[[nodiscard]] std::string form_serialize_value(std::string_view text);

// Undoes %XX escapes (either case of hex); a "%" not followed by two hex digits stays as written.
// The result is bytes: callers decide what invalid UTF-8 becomes.
[[nodiscard]] std::string percent_decode(std::string_view text);

// percent_decode for one name or value of a form body, where "+" also stands for a space.
[[nodiscard]] std::string form_decode(std::string_view text);

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  int port = 0;        // the scheme's default when the address names none
};

// The scheme, host and port of an absolute http(s) address; nullopt when it is not one.
[[nodiscard]] std::optional<UrlParts> parse_url(std::string_view url);

// "scheme://host[:port]" with scheme and host in lower case and the port only when it is not the
// scheme's default; empty when the address cannot be parsed.
[[nodiscard]] std::string url_origin(std::string_view url);

// 127.0.0.0/8, ::1 or "localhost".
[[nodiscard]] bool is_loopback_host(std::string_view host);
[[nodiscard]] bool is_loopback_url(std::string_view url);

}  // namespace vantoria::net
