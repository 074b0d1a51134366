/*
 * Turns text into URL-safe bytes and back, and takes web addresses apart with libcurl's URL
 * parser. The encoders share one escaping loop and differ in which bytes they keep and how they
 * write a space; the two decoders share a loop too. The origin and loopback checks on a whole
 * address both go through parse_url, so they judge the same lower-case host, and an address it
 * refuses has no origin and is not loopback.
 */
#include "net/url_encoding.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/ascii_text.h"

namespace vantoria::net {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// RFC 3986's unreserved set.
bool is_unreserved(unsigned char c) {
  return is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// What the URL Standard's form serializer leaves as it is.
bool is_form_safe(unsigned char c) {
  return is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_';
}

void append_escaped(std::string& out, std::string_view text, bool space_as_plus,
                    bool (*keep)(unsigned char) = is_unreserved) {
  for (const char ch : text) {
    // Must be unsigned: where char is signed, a byte above 0x7F would shift to a negative index
    // into kHex. As unsigned, 0xE9 splits into 14 and 9 and gives %E9.
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else if (space_as_plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  // libcurl allocated the string, so it goes back through curl_free, even if making the copy
  // throws.
  const std::unique_ptr<char, CurlStringDeleter> owned(raw);
  return std::string(raw);
}

std::string decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  // Decoded output is not scanned again: %2541 becomes %41, not A, and in a form %2B yields a real
  // plus sign. The i + 2 bound lets a cut-off %4 at the end pass through as written.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (plus_as_space && text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  append_escaped(out, text, false);
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // The first pair leaves at least its = in out, so even an empty name and value get a separator
    // after them.
    if (!out.empty()) {
      out += '&';
    }
    append_escaped(out, name, true);
    out += '=';
    append_escaped(out, value, true);
  }
  return out;
}

std::string form_serialize_value(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2);
  append_escaped(out, text, true, is_form_safe);
  return out;
}

std::string percent_decode(std::string_view text) {
  return decode(text, false);
}

std::string form_decode(std::string_view text) {
  return decode(text, true);
}

std::optional<UrlParts> parse_url(std::string_view url) {
  const std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) {
    return std::nullopt;
  }
  // curl_url_set wants a terminated string, and the address may carry stray NULs.
  const std::string text(url);
  if (text.find('\0') != std::string::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  auto host = url_part(handle.get(), CURLUPART_HOST);
  // The flag makes libcurl fill in the scheme's own port; without it, an address that names no
  // port would be refused below.
  auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || host->empty()) {
    return std::nullopt;
  }
  UrlParts parts{ascii_lower(*scheme), ascii_lower(*host), std::atoi(port->c_str())};
  if (parts.scheme != "http" && parts.scheme != "https") {
    return std::nullopt;
  }
  return parts;
}

std::string url_origin(std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts) {
    // Two addresses that cannot be parsed both give the empty string, so equal results mean the
    // same origin only when they are not empty.
    return {};
  }
  std::string origin = parts->scheme + "://" + parts->host;
  const int default_port = parts->scheme == "https" ? 443 : 80;
  if (parts->port != default_port) {
    origin += ':' + std::to_string(parts->port);
  }
  return origin;
}

// Expects the host as parse_url returns it: localhost is matched in lower case only, and an IPv6
// address only inside brackets.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost") {
    return true;
  }
  std::string bare(host);
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
    in6_addr v6{};
    return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 &&
           std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  in_addr v4{};
  return inet_pton(AF_INET, bare.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool is_loopback_url(std::string_view url) {
  const auto parts = parse_url(url);
  return parts && is_loopback_host(parts->host);
}

}  // namespace vantoria::net
