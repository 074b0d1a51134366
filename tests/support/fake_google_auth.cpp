/*
 * Plays the Google side of a sign-in: a consent request yields a code, the code and its PKCE
 * verifier yield an access and a refresh token, and an access token opens the profile routes. What
 * one handler issues the next one looks up, in sets guarded by a single mutex because the servers
 * answer on their own threads. A token or profile answer set by a test is used only once the
 * request has passed the checks. The cookie routes stand apart from the tokens and judge the
 * headers a signed-in browser session would send.
 */
#include "support/fake_google_auth.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/url_encoding.h"
#include "support/deadlines.h"

namespace vantoria::fake {

namespace {

std::string sha1_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
  std::string hex;
  // Two digits per byte: a byte of 10 gives "0a". Without the padding the text would be shorter
  // than 40 characters and match no real digest.
  for (unsigned int i = 0; i < length; ++i)
    hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// The PKCE S256 transform. The 32 digest bytes make 44 base64 characters, one of them '=', so 43
// are left: the length consent() demands of a challenge.
std::string s256(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length), true);
}

// The first of several equal keys wins. An absent field gives nullopt and an empty one "", a
// difference token_grant() relies on for the verifier.
std::optional<std::string> form_value(const std::vector<std::pair<std::string, std::string>>& form,
                                      std::string_view name) {
  for (const auto& [key, value] : form) {
    if (key == name)
      return value;
  }
  return std::nullopt;
}

// Errors of the token endpoint with status 400; invalid_client is built in token_grant() itself,
// as it goes out with 401.
Reply oauth_error(std::string error, std::string description) {
  return Reply::json(
      nlohmann::json{{"error", std::move(error)}, {"error_description", std::move(description)}}
          .dump(),
      400);
}

// The pairs of a Cookie header as a browser sends them ("a=1; b=2").
std::optional<std::string> cookie_of(std::string_view header, std::string_view name) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string_view::npos)
      end = header.size();
    std::string_view piece = header.substr(start, end - start);
    while (piece.starts_with(' '))
      piece.remove_prefix(1);
    // The name must start the piece and be followed by '=', so looking for "SID" in "HSID=a;
    // SID=b" skips the first pair and returns "b".
    if (piece.starts_with(std::string(name) + "="))
      return std::string(piece.substr(name.size() + 1));
    start = end + 1;
  }
  return std::nullopt;
}

constexpr std::string_view kMyDrivePage =
    "<!DOCTYPE html><html><head><title>My Drive - Google Drive</title></head>"
    "<body>My Drive</body></html>";
constexpr std::string_view kSignInPage =
    "<!DOCTYPE html><html><head><title>Sign in - Google Accounts</title></head>"
    "<body>Use your Google Account</body></html>";

}  // namespace

std::string base64_encode(std::string_view bytes, bool url_safe) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes and then a NUL, hence
  // the extra byte: 4 input bytes need 4 * 2 + 1 = 9. The count it returns leaves out the NUL, so
  // the resize drops it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  if (url_safe) {
    for (char& c : out) {
      if (c == '+')
        c = '-';
      else if (c == '/')
        c = '_';
    }
    while (out.ends_with('='))
      out.pop_back();
  }
  return out;
}

// The third part is a fixed text, not a signature over the payload, so the token only suits code
// that reads it without verifying it.
std::string make_id_token(std::string_view payload_json) {
  return base64_encode(R"({"alg":"RS256","typ":"JWT"})", true) + "." +
         base64_encode(payload_json, true) + ".c2lnbmF0dXJl";
}

// The servers are members and already listen when this body runs. The routes go in first and the
// probes last, so that the probes' requests are gone from the records before a test starts.
FakeGoogleAuth::FakeGoogleAuth() {
  accounts.route("GET", "/o/oauth2/v2/auth.*",
                 [this](const RecordedRequest& r) { return consent(r); });
  accounts.route("GET", "/ServiceLogin.*", Reply::text(std::string(kSignInPage), 200, "text/html"));
  token.route("POST", "/token", [this](const RecordedRequest& r) { return token_grant(r); });
  openid.route("GET", "/v1/userinfo", [this](const RecordedRequest& r) {
    return profile(ProfileSource::openid_userinfo, r);
  });
  google_api.route("GET", "/oauth2/v3/userinfo", [this](const RecordedRequest& r) {
    return profile(ProfileSource::oauth2_userinfo, r);
  });
  // The query is checked before the token, so a wrong field list gets 400 even from a caller with
  // a valid token.
  google_api.route("GET", "/drive/v3/about", [this](const RecordedRequest& r) {
    if (r.query != "fields=user")
      return Reply::json(R"({"error":"fields=user expected"})", 400);
    return profile(ProfileSource::drive_about, r);
  });
  drive_web.route("GET", "/drive/my-drive",
                  [this](const RecordedRequest& r) { return my_drive(r); });
  // Takes any method and path; the 401 carries the text of the failed check, which tells a test
  // what was wrong with its headers.
  drive_web_api.route("*", ".*", [this](const RecordedRequest& r) {
    if (auto checked = check_cookie_session(r); !checked)
      return Reply::text(checked.error(), 401);
    return Reply::json(R"({"ok":true})");
  });
  wait_until_serving();
}

// httplib's stop() does nothing before its accept loop runs, so a fake destroyed right after it
// was made could hang its destructor; one answered request per server proves the loop runs.
void FakeGoogleAuth::wait_until_serving() {
  auto client = net::HttpClient::create();
  for (FakeServer* server : {&accounts, &token, &openid, &google_api, &drive_web, &drive_web_api}) {
    net::Request probe;
    probe.url = server->url() + "/__ready";
    probe.timeout = testing::kEventDeadline;
    if (client)
      (void)(*client)->send(probe);
    // A request is recorded before it is answered, so an answered probe is already in the list
    // here and tests count from zero.
    server->clear_requests();
  }
}

net::Endpoints FakeGoogleAuth::endpoints() const {
  net::Endpoints e;
  e.accounts = accounts.url();
  // This one is the complete address of the token route; the others are bare server bases.
  e.oauth_token = token.url() + "/token";
  e.openid = openid.url();
  e.google_api = google_api.url();
  e.drive_web_api = drive_web_api.url();
  e.drive_web = drive_web.url();
  return e;
}

// Both values change under one lock, so a token request, which holds the same lock throughout,
// can't meet the new id with the old secret.
void FakeGoogleAuth::set_client(std::string client_id, std::string client_secret) {
  std::lock_guard lock(mutex_);
  client_id_ = std::move(client_id);
  client_secret_ = std::move(client_secret);
}

void FakeGoogleAuth::set_consent_denied(bool denied) {
  std::lock_guard lock(mutex_);
  consent_denied_ = denied;
}

void FakeGoogleAuth::set_id_token(std::optional<std::string> id_token) {
  std::lock_guard lock(mutex_);
  id_token_ = std::move(id_token);
}

void FakeGoogleAuth::set_code_exchange_reply(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  code_exchange_reply_ = std::move(reply);
}

void FakeGoogleAuth::set_refresh_reply(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  refresh_reply_ = std::move(reply);
}

void FakeGoogleAuth::set_profile_reply(ProfileSource source, Reply reply) {
  std::lock_guard lock(mutex_);
  profile_replies_[source] = std::move(reply);
}

void FakeGoogleAuth::set_signed_in_sid(std::string sid) {
  std::lock_guard lock(mutex_);
  signed_in_sid_ = std::move(sid);
}

void FakeGoogleAuth::set_my_drive_reply(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  my_drive_reply_ = std::move(reply);
}

// Refreshing does not use a token up, so one added here serves repeated refreshes.
void FakeGoogleAuth::add_refresh_token(std::string refresh_token) {
  std::lock_guard lock(mutex_);
  refresh_tokens_.insert(std::move(refresh_token));
}

// The token of the latest code exchange or refresh, empty before the first. It is returned as a
// copy because a server thread may replace the member once the lock is released.
std::string FakeGoogleAuth::last_access_token() const {
  std::lock_guard lock(mutex_);
  return last_access_token_;
}

std::string FakeGoogleAuth::last_refresh_token() const {
  std::lock_guard lock(mutex_);
  return last_refresh_token_;
}

Reply FakeGoogleAuth::consent(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // A missing parameter reads as empty and so fails the comparisons below like a wrong one.
  const auto param = [&](std::string_view name) { return request.query_param(name).value_or(""); };
  const std::string redirect_uri = param("redirect_uri");
  if (param("client_id") != client_id_)
    return Reply::text("Error 401: invalid_client", 401, "text/html");
  // A wrong client or redirect address is answered on the page itself; only after both checks is
  // the browser sent anywhere.
  if (!redirect_uri.starts_with("http://127.0.0.1:") || !redirect_uri.ends_with("/callback"))
    return Reply::text("Error 400: redirect_uri_mismatch", 400, "text/html");
  if (param("response_type") != "code" || param("code_challenge_method") != "S256" ||
      param("code_challenge").size() != 43 || param("state").empty() ||
      param("access_type") != "offline" || param("prompt") != "consent") {
    return Reply::text("Error 400: invalid_request", 400, "text/html");
  }
  // query_param() has decoded the state, so it is encoded again for the redirect; a raw '&' in it
  // would start a new parameter.
  const std::string state = net::percent_encode(param("state"));
  if (consent_denied_)
    return Reply::redirect(redirect_uri + "?error=access_denied&state=" + state);
  const std::string code = fmt::format("4/0fake-code-{}", ++issued_);
  // The redirect address and the challenge are kept with the code, because token_grant() compares
  // the exchange with both.
  codes_[code] = {client_id_, redirect_uri, param("code_challenge")};
  return Reply::redirect(redirect_uri + "?state=" + state + "&code=" + net::percent_encode(code) +
                         "&scope=email+profile+openid");
}

Reply FakeGoogleAuth::token_grant(const RecordedRequest& request) {
  // Held for the whole grant, so of two exchanges racing with the same code only one finds it.
  std::lock_guard lock(mutex_);
  const auto form = decode_form(request.body);
  const auto field = [&](std::string_view name) { return form_value(form, name).value_or(""); };
  if (request.header("Content-Type") != "application/x-www-form-urlencoded")
    return oauth_error("invalid_request", "form body expected");
  if (field("client_id") != client_id_ || field("client_secret") != client_secret_)
    return Reply::json(R"({"error":"invalid_client","error_description":"Unauthorized"})", 401);

  const std::string grant = field("grant_type");
  if (grant == "authorization_code") {
    const auto it = codes_.find(field("code"));
    if (it == codes_.end())
      return oauth_error("invalid_grant", "Malformed auth code.");
    // Copied because erasing the entry ends the iterator. The code is used up before the redirect
    // address and verifier are checked, so a failed attempt can't be repeated with the same code.
    const IssuedCode issued = it->second;
    codes_.erase(it);
    if (field("redirect_uri") != issued.redirect_uri)
      return oauth_error("redirect_uri_mismatch", "Bad Request");
    if (!form_value(form, "code_verifier") || s256(field("code_verifier")) != issued.challenge)
      return oauth_error("invalid_grant", "Invalid code verifier.");
    // Codes and tokens draw on one counter: the first consent takes 1, and its exchange then
    // issues an access and a refresh token that both end in 2.
    last_access_token_ = fmt::format("ya29.fake-access-{}", ++issued_);
    last_refresh_token_ = fmt::format("1//fake-refresh-{}", issued_);
    access_tokens_.insert(last_access_token_);
    refresh_tokens_.insert(last_refresh_token_);
    // Comes after the tokens are stored, so they count as issued even when the replacement answer
    // leaves them out.
    if (code_exchange_reply_)
      return *code_exchange_reply_;
    nlohmann::json answer = {{"access_token", last_access_token_},
                             {"expires_in", 3599},
                             {"refresh_token", last_refresh_token_},
                             {"scope", "openid email profile"},
                             {"token_type", "Bearer"}};
    if (id_token_)
      answer["id_token"] = *id_token_;
    return Reply::json(answer.dump());
  }
  if (grant == "refresh_token") {
    // Exactly four fields are accepted: the grant type, client id, client secret and refresh
    // token. An added scope, for example, is refused as invalid_grant.
    if (form.size() != 4 || !refresh_tokens_.contains(field("refresh_token")))
      return oauth_error("invalid_grant", "Token has been expired or revoked.");
    // Only the access token is new: the refresh token stays in force, and access tokens issued
    // earlier keep working.
    last_access_token_ = fmt::format("ya29.fake-refreshed-{}", ++issued_);
    access_tokens_.insert(last_access_token_);
    if (refresh_reply_)
      return *refresh_reply_;
    return Reply::json(nlohmann::json{
        {"access_token", last_access_token_},
        {"expires_in", 3599},
        {"scope", "openid email profile"},
        {"token_type",
         "Bearer"}}.dump());
  }
  return oauth_error("unsupported_grant_type", "Invalid grant_type: " + grant);
}

Reply FakeGoogleAuth::profile(ProfileSource source, const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const auto authorization = request.header("Authorization").value_or("");
  // "Bearer " is 7 characters, and the rest must be an issued token. This refusal says
  // invalid_token, while a source without a set answer says unauthorized, so the two 401s can be
  // told apart.
  if (!authorization.starts_with("Bearer ") || !access_tokens_.contains(authorization.substr(7)))
    return Reply::json(R"({"error":"invalid_token"})", 401);
  const auto it = profile_replies_.find(source);
  return it == profile_replies_.end() ? Reply::json(R"({"error":"unauthorized"})", 401)
                                      : it->second;
}

Reply FakeGoogleAuth::my_drive(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (my_drive_reply_)
    return *my_drive_reply_;
  const auto sid = cookie_of(request.header("Cookie").value_or(""), "SID");
  // A request without the cookie holds nullopt, which equals no string, not even an empty
  // signed_in_sid_.
  if (sid == signed_in_sid_)
    return Reply::text(std::string(kMyDrivePage), 200, "text/html");
  // The target is the sign-in page, which answers 200, so a client that follows redirects can't
  // judge the session by the status alone.
  return Reply::redirect(accounts.url() + "/ServiceLogin?service=wise&continue=" +
                         net::percent_encode(drive_web.url()));
}

// Takes no lock: it reads only the request, the clock and the server's own address. The first
// failed check decides the error.
std::expected<void, std::string> FakeGoogleAuth::check_cookie_session(
    const RecordedRequest& request) const {
  const std::string origin = drive_web.url();
  const auto cookies = request.header("Cookie");
  if (!cookies)
    return std::unexpected("no Cookie header");
  if (request.header("Origin") != origin || request.header("X-Origin") != origin)
    return std::unexpected("Origin and X-Origin must be " + origin);
  if (request.header("X-Goog-AuthUser") != "0")
    return std::unexpected("X-Goog-AuthUser must be 0");
  std::optional<std::string> value;
  // The first name found supplies the value to hash, so SAPISID wins over the two __Secure-
  // cookies if several are sent.
  for (const char* name : {"SAPISID", "__Secure-3PAPISID", "__Secure-1PAPISID"}) {
    if ((value = cookie_of(*cookies, name)))
      break;
  }
  if (!value)
    return std::unexpected("no SAPISID cookie");
  const auto authorization = request.header("Authorization").value_or("");
  constexpr std::string_view kPrefix = "SAPISIDHASH ";
  // The prefix has no underscore, so the first one ends the timestamp: with 10 digits after the
  // 12-character prefix it sits at 22, and 22 - 12 = 10 characters are cut out.
  const auto underscore = authorization.find('_');
  if (!authorization.starts_with(kPrefix) || underscore == std::string::npos)
    return std::unexpected("no SAPISIDHASH authorization");
  const std::string timestamp = authorization.substr(kPrefix.size(), underscore - kPrefix.size());
  // Text that is not a number gives 0, which the limit of 300 seconds either way then refuses.
  const long long seconds = std::atoll(timestamp.c_str());
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  if (std::llabs(now - seconds) > 300)
    return std::unexpected("SAPISIDHASH timestamp is not current: " + timestamp);
  // The hash covers the timestamp as it was sent, not the parsed number, joined by single spaces
  // with the cookie value and the origin.
  if (authorization.substr(underscore + 1) != sha1_hex(timestamp + " " + *value + " " + origin))
    return std::unexpected("SAPISIDHASH digest does not match");
  return {};
}

}  // namespace vantoria::fake
