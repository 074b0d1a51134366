/*
 * Signs a user in with pasted browser cookies instead of OAuth. The text is parsed and checked
 * locally, then tried against the Drive web page, and only a header that passes is stored as the
 * credential. Each failed step returns a message for the user and leaves the stored sign-in as it
 * was, so the order of cheap checks, network check and store matters.
 */
#include "auth/cookie_login.h"

#include <fmt/format.h>

#include "auth/cookie_parsing.h"
#include "auth/request_credentials.h"
#include "auth/sign_in_client.h"
#include "auth/sign_in_store.h"
#include "core/command_args.h"
#include "net/url_encoding.h"
#include "platform/unicode_case.h"
#include "platform/utf8_text.h"
#include "state/records_json.h"

namespace vantoria {

namespace {

constexpr int kValidationRedirects = 5;

// Used only for the host shown in messages; an address that does not parse is shown whole.
std::string host_of(const std::string& url) {
  const auto parts = net::parse_url(url);
  return parts ? parts->host : url;
}

// "host[:port]" of an address, as it appears in a final address after redirects.
std::string authority_of(std::string_view url) {
  // For an https address "://" is found at 5, so the rest starts at 8 and ends before the next
  // slash. Without a scheme or a slash, the text is taken from its start or to its end.
  const auto scheme_end = url.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

bool is_sign_in_address(std::string_view final_url, const net::Endpoints& endpoints) {
  const std::string accounts = authority_of(endpoints.accounts);
  for (std::string_view path : {"/ServiceLogin", "/InteractiveLogin", "/v3/signin"}) {
    // The host comes from the configured endpoints, so the check also works when they point at
    // another server. It is a substring search, so anything may follow the path, such as a query.
    if (final_url.find(accounts + std::string(path)) != std::string_view::npos)
      return true;
  }
  return false;
}

std::expected<void, std::string> validate_cookies(const std::string& header,
                                                  const net::Endpoints& endpoints) {
  const std::string web_host = host_of(endpoints.drive_web);
  // A client made for this check, with its own user agent and redirect limit.
  const auto client = make_sign_in_client(kBrowserUserAgent, kValidationRedirects);
  if (!client)
    return std::unexpected(
        "Network error while validating cookies: no HTTP client could be created");
  net::Request request;
  request.url = endpoints.drive_web + "/drive/my-drive";
  request.headers.push_back({"Cookie", header});
  request.headers.push_back(
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"});
  const auto response = client->send(request);
  if (!response) {
    return std::unexpected(
        fmt::format("Network error while validating cookies: {}", response.error().message));
  }
  // Expired cookies often lead to a redirect that ends in a normal 200 page, so the final address
  // is tested as well as the status.
  if (is_sign_in_address(response->final_url, endpoints) || response->status == 401 ||
      response->status == 403) {
    return std::unexpected(fmt::format(
        "Google rejected these cookies (session expired or not signed in). Please log in at {}, "
        "export fresh cookies, and try again.",
        web_host));
  }
  // Catches a sign-in page that arrived under an address not matched above, by two phrases of its
  // English text.
  if (response->body.find("Sign in - Google Accounts") != std::string::npos ||
      response->body.find("Use your Google Account") != std::string::npos) {
    return std::unexpected(fmt::format(
        "Google redirected to sign in page. Please ensure you export cookies from an active, "
        "logged-in session on {}.",
        web_host));
  }
  return {};
}

}  // namespace

std::expected<GoogleUser, std::string> run_cookie_login(AppState& app, std::string_view email,
                                                        std::string_view cookies) {
  const net::Endpoints endpoints = app.endpoints;
  // Trimming and lower-casing make the id below stable: " Me@Host " becomes "me@host" and gives
  // "cookie_me@host".
  const std::string address = unicode_lower(trim_unicode_space(email));
  if (address.find('@') == std::string::npos)
    return std::unexpected("Please enter a valid Google email address.");
  // A view into the caller's text, which must live until parsing is done.
  const std::string_view text = trim_unicode_space(cookies);
  if (text.empty())
    return std::unexpected("Please paste your Google Drive cookies.");

  const CookieMap map = parse_cookie_text(text);
  if (map.empty()) {
    return std::unexpected(
        "No valid cookies found. Please paste valid cookies in JSON, Netscape, or key=value "
        "format.");
  }
  if (!has_session_cookie(map)) {
    return std::unexpected(fmt::format(
        "Missing Google session cookies (such as SID, HSID, or SAPISID). Please ensure you export "
        "cookies while logged in at {}.",
        host_of(endpoints.drive_web)));
  }
  // A control character would break the Cookie header of every later Drive request.
  if (has_control_character(map)) {
    return std::unexpected(
        "The pasted cookies contain control characters (such as line breaks inside a value), "
        "which cannot be sent to Google. Please export the cookies again and paste them "
        "unchanged.");
  }
  // The same header is validated and then stored, so later requests send exactly what was accepted
  // here.
  const std::string header = cookie_header(map);
  if (auto valid = validate_cookies(header, endpoints); !valid)
    return std::unexpected(valid.error());

  GoogleTokens tokens{"", std::nullopt, std::nullopt, "Cookie", header};
  GoogleUser user{"cookie_" + address, address, display_name_from_email(address), std::nullopt,
                  "cookie"};
  // The tokens are moved away, but the user is still needed for the return value.
  if (auto stored = store_sign_in(app, std::move(tokens), user); !stored)
    return std::unexpected(stored.error());
  return user;
}

CommandResult login_with_cookies(const AppHandle& app, const CommandArgs& args) {
  const std::string email = args.text("email");
  const std::string cookies = args.text("cookies");
  // The cookies go no further towards the front end: the answer holds only the user record.
  auto user = run_cookie_login(app.state(), email, cookies);
  if (!user)
    return std::unexpected(user.error());
  std::string text;
  JsonWriter out(text);
  serialize_google_user(out, *user);
  return text;
}

}  // namespace vantoria
