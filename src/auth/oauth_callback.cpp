/*
 * Decides from the raw text of a request whether it is the redirect a sign-in waits for, takes the
 * authorization code out of it, and holds the two complete HTTP replies. The first line is cut
 * into words, the query is taken from its target, and the query is split into decoded pairs; both
 * public checks go through these same steps. One check tests method, path and state, the other
 * state and the presence of a code, so a request can pass the first and still yield no code, as
 * when consent is refused.
 */
#include "auth/oauth_callback.h"

#include <fmt/format.h>

#include "net/url_encoding.h"
#include "platform/unicode_case.h"
#include "platform/utf8_text.h"

namespace vantoria {

namespace {

// A name or value of the callback's query, as text.
std::string decoded_text(std::string_view text) {
  // Percent escapes can spell any byte, so the UTF-8 repair has to come after decoding.
  return to_valid_utf8(net::form_decode(text));
}

// The query of a request target read as a web address under http://localhost: what follows the
// first "?" up to a "#". nullopt when the target cannot be an address: an authority without a
// host or with a port that is no number.
std::optional<std::string_view> target_query(std::string_view target) {
  std::string_view rest = target;
  // The fragment goes first, so that a "?" inside it is not taken for the start of a query:
  // "/callback#a?state=x" has an empty query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);
  std::string_view before_query = rest;
  std::string_view query;
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    before_query = rest.substr(0, mark);
    query = rest.substr(mark + 1);
  }
  // The lowered copy serves only to test the scheme. Positions are taken from before_query itself,
  // since changing case can change the length of UTF-8 text.
  const auto lower = unicode_lower(before_query);
  std::string_view authority_start;
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    authority_start = before_query.substr(before_query.find("//") + 2);
  } else if (before_query.starts_with("//")) {
    authority_start = before_query.substr(2);
  } else {
    // The usual form, "/callback?code=a": no authority to check. Without a "?" the query is empty,
    // which is not a failure.
    return query;
  }
  std::string_view authority = authority_start.substr(0, authority_start.find('/'));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  std::string_view host = authority;
  // A colon before the closing bracket belongs to an IPv6 address: "[::1]" has no port, while in
  // "[::1]:80" the last colon comes after the bracket.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    const auto port = authority.substr(colon + 1);
    // An empty port, as in "localhost:", passes.
    if (port.find_first_not_of("0123456789") != std::string_view::npos || port.size() > 5)
      return std::nullopt;
  }
  if (host.empty())
    return std::nullopt;
  return query;
}

// Both are views into the request text, which must outlive them.
struct RequestLine {
  std::string_view method;
  std::string_view target;
};

// The first line's first two words: up to the first line feed, without one carriage return
// before it.
std::optional<RequestLine> parse_request_line(std::string_view request) {
  if (request.empty())
    return std::nullopt;
  // Without a line feed the whole text counts as the line.
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  const auto words = split_unicode_space(line);
  // The protocol version, normally the third word, is not required.
  if (words.size() < 2)
    return std::nullopt;
  return RequestLine{words[0], words[1]};
}

std::optional<std::vector<std::pair<std::string, std::string>>> query_pairs(
    std::string_view target) {
  const auto query = target_query(target);
  if (!query)
    return std::nullopt;
  return decode_form_pairs(*query);
}

// The first of repeated names wins. The pointer leads into `pairs`, and nullptr tells a missing
// name from an empty value.
const std::string* first_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                               std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name)
      return &value;
  }
  return nullptr;
}

constexpr std::string_view kCallbackPath = "/callback";

constexpr std::string_view kRefusalPage =
    "This is not the Google sign-in that Vantoria is waiting for. Vantoria keeps waiting for "
    "the browser to come back from the consent screen.\n";

constexpr std::string_view kSuccessPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Vantoria - Connected</title>
<style>
  html, body { height: 100%; margin: 0; }
  body {
    display: flex; align-items: center; justify-content: center;
    background: #0A1739; color: #f8fafc;
    font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  }
  .card {
    box-sizing: border-box; width: 100%; max-width: 420px; margin: 24px; padding: 36px 32px;
    background: #14234D; border-radius: 20px; border: 1px solid rgba(255, 255, 255, 0.08);
    box-shadow: 0 24px 60px rgba(0, 0, 0, 0.45); text-align: center;
  }
  .brand { font-size: 22px; font-weight: 700; color: #ffffff; margin-bottom: 20px; }
  .brand span { color: #435DF7; }
  h1 { font-size: 22px; font-weight: 700; color: #22CDE6; margin: 0 0 14px; }
  p { color: #A3AECB; font-size: 15px; line-height: 1.5; margin: 0 0 10px; }
  p strong { color: #ffffff; }
  .badge {
    display: inline-block; margin-top: 18px; padding: 8px 22px; border-radius: 999px;
    color: #ffffff; font-weight: 600; font-size: 14px;
    background: linear-gradient(135deg, #435DF7, #0ABBD6);
  }
</style>
</head>
<body>
<div class="card">
  <div class="brand"><span>Van</span>toria</div>
  <h1>Authentication Successful</h1>
  <p>Google Drive has been connected to <strong>Vantoria</strong>.</p>
  <p>You can close this tab and return to the application.</p>
  <div class="badge">Connected</div>
</div>
</body>
</html>
)";

}  // namespace

// Splitting comes before decoding, so an escaped "&" or "=" stays inside its name or value.
// "a=1&&b&c=d=e" gives a with "1", b with empty text and c with "d=e".
std::vector<std::pair<std::string, std::string>> decode_form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos)
        pairs.emplace_back(decoded_text(piece), std::string());
      else
        pairs.emplace_back(decoded_text(piece.substr(0, eq)), decoded_text(piece.substr(eq + 1)));
    }
    // After the last piece this is one past the size, which ends the loop.
    start = end + 1;
  }
  return pairs;
}

std::optional<std::string> extract_authorization_code(std::string_view request,
                                                      std::string_view state) {
  const auto line = parse_request_line(request);
  if (!line)
    return std::nullopt;
  const auto pairs = query_pairs(line->target);
  if (!pairs)
    return std::nullopt;
  const std::string* given_state = first_value(*pairs, "state");
  // Compared after decoding, so `state` must be passed unescaped.
  if (!given_state || *given_state != state)
    return std::nullopt;
  const std::string* code = first_value(*pairs, "code");
  if (!code)
    return std::nullopt;
  // "code=" gives an empty string, not nullopt.
  return *code;
}

bool is_own_callback(std::string_view request, std::string_view state) {
  const auto line = parse_request_line(request);
  if (!line || line->method != "GET")
    return false;
  const std::string_view target = line->target;
  if (target.substr(0, target.find_first_of("?#")) != kCallbackPath)
    return false;
  const auto pairs = query_pairs(target);
  const std::string* given_state = pairs ? first_value(*pairs, "state") : nullptr;
  return given_state && *given_state == state;
}

namespace {

// The length is the body's size in bytes, as HTTP counts it, so it stays right for text beyond
// ASCII.
std::string whole_reply(std::string_view status, std::string_view type, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status, type, body.size(), body);
}

}  // namespace

// Built once on the first call, then shared; the reference stays valid until the program's statics
// are destroyed.
const std::string& callback_reply() {
  static const std::string reply = whole_reply("200 OK", "text/html", kSuccessPage);
  return reply;
}

const std::string& callback_refusal() {
  static const std::string reply = whole_reply("400 Bad Request", "text/plain", kRefusalPage);
  return reply;
}

}  // namespace vantoria
