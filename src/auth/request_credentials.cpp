/*
 * Adds credential headers to a Drive request, choosing between a bearer token and a browser cookie
 * session. apply_drive_auth makes the choice; the cookie path takes one session cookie's value out
 * of the cookie header and hashes it with the current time and the Drive web origin. That same
 * origin is also sent in headers of its own, so all of them must come from one value.
 */
#include "auth/request_credentials.h"

#include <openssl/evp.h>

#include <chrono>

#include <fmt/format.h>

#include "net/url_encoding.h"
#include "platform/ascii_text.h"
#include "platform/utf8_text.h"

namespace vantoria {

namespace {

std::string sha1_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i)
    fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

// A clock set before 1970 gives 0 rather than wrapping to a huge unsigned number.
std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

void add_bearer(net::Request& request, const std::string& token) {
  request.headers.push_back({"Authorization", "Bearer " + token});
}

void add_cookie_session(net::Request& request, const std::string& cookies,
                        const net::Endpoints& endpoints) {
  const std::string origin = drive_web_origin(endpoints);
  request.headers.push_back({"Cookie", cookies});
  request.headers.push_back({"Origin", origin});
  request.headers.push_back({"X-Origin", origin});
  request.headers.push_back({"X-Goog-AuthUser", "0"});
  request.headers.push_back({"User-Agent", std::string(kBrowserUserAgent)});
  // The order of this list decides, not the order within the cookie header: SAPISID wins even when
  // it stands last there. The loop stops at the first match, so one Authorization header at most
  // is added; with none of the three the request goes out with the cookies alone.
  for (std::string_view name : {"SAPISID", "__Secure-3PAPISID", "__Secure-1PAPISID"}) {
    if (auto value = find_cookie_value(cookies, name)) {
      request.headers.push_back(
          {"Authorization", sapisid_hash_header(unix_seconds_now(), *value, origin)});
      return;
    }
  }
}

}  // namespace

std::string drive_web_origin(const net::Endpoints& endpoints) {
  return net::url_origin(endpoints.drive_web);
}

std::string sapisid_hash_header(std::uint64_t unix_seconds, std::string_view value,
                                std::string_view origin) {
  // The time is turned into text once and used both in the clear and inside the hash, because the
  // receiver needs the same digits to recompute the hash.
  const std::string time = std::to_string(unix_seconds);
  return fmt::format("SAPISIDHASH {}_{}", time,
                     sha1_hex(fmt::format("{} {} {}", time, value, origin)));
}

std::optional<std::string> find_cookie_value(std::string_view cookie_header,
                                             std::string_view name) {
  std::size_t start = 0;
  // The last piece has no ";", so its end is set to the text's size and the next start lies one
  // past it, ending the loop. In "a=1; SAPISID=x" (14 characters) the starts are 0, 4 and then 15.
  while (start <= cookie_header.size()) {
    std::size_t end = cookie_header.find(';', start);
    if (end == std::string_view::npos)
      end = cookie_header.size();
    const std::string_view piece = trim_unicode_space(cookie_header.substr(start, end - start));
    // Splits at the first "=", so a value may contain more of them: "a=b=c" gives "b=c". Pieces
    // without "=" are skipped.
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      if (equals_ignoring_ascii_case(trim_unicode_space(piece.substr(0, eq)), name)) {
        return std::string(trim_unicode_space(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

net::Request apply_drive_auth(net::Request request, const GoogleTokens* tokens,
                              const net::Endpoints& endpoints) {
  if (!tokens)
    return request;
  // An absent token type does not equal "Cookie", and the comparison is case-sensitive.
  const bool cookie_type = tokens->token_type == std::optional<std::string>("Cookie");
  const bool has_token = !tokens->access_token.empty();
  // Cookies come first only for a sign-in marked "Cookie"; otherwise an access token is preferred
  // and cookies are the last resort. A "Cookie" sign-in that has no cookies but does have an
  // access token still uses the bearer header, and with neither the request is returned unchanged.
  if (cookie_type && tokens->cookies) {
    add_cookie_session(request, *tokens->cookies, endpoints);
  } else if (has_token) {
    add_bearer(request, tokens->access_token);
  } else if (!cookie_type && tokens->cookies) {
    add_cookie_session(request, *tokens->cookies, endpoints);
  }
  return request;
}

}  // namespace vantoria
