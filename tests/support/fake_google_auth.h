#pragma once
// Fake Google sign-in servers, one FakeServer per host role: the consent page and the token
// endpoint (authorization-code grant with PKCE, refresh grant), the two user-information endpoints
// and the Drive about resource, the Drive web "My Drive" page that validates pasted cookies, and a
// Drive web API route that checks a cookie session's headers. Every server records its requests.

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "net/endpoints.h"
#include "support/fake_server.h"

namespace vantoria::fake {

enum class ProfileSource { openid_userinfo, oauth2_userinfo, drive_about };

class FakeGoogleAuth {
 public:
  FakeGoogleAuth();
  FakeGoogleAuth(const FakeGoogleAuth&) = delete;
  FakeGoogleAuth& operator=(const FakeGoogleAuth&) = delete;

  // Every role pointed at its fake (drive_content stays at its default).
  [[nodiscard]] net::Endpoints endpoints() const;

  // The client the consent page and the token endpoint accept.
  void set_client(std::string client_id, std::string client_secret);
  // The consent page redirects with error=access_denied instead of a code.
  void set_consent_denied(bool denied);
  // The "id_token" of a successful code exchange (none by default).
  void set_id_token(std::optional<std::string> id_token);
  // Replaces the answer to an accepted code exchange or refresh (missing fields, odd types, ...).
  void set_code_exchange_reply(std::optional<Reply> reply);
  void set_refresh_reply(std::optional<Reply> reply);
  // Answer of a profile source to a request carrying an issued access token (default: 401).
  void set_profile_reply(ProfileSource source, Reply reply);
  // The value of "SID" that makes the Drive web pages see a signed-in session.
  void set_signed_in_sid(std::string sid);
  // Replaces the "My Drive" page's own judgement.
  void set_my_drive_reply(std::optional<Reply> reply);

  // A refresh token the token endpoint accepts, as if issued earlier.
  void add_refresh_token(std::string refresh_token);
  [[nodiscard]] std::string last_access_token() const;
  [[nodiscard]] std::string last_refresh_token() const;

  // Recomputes the SAPISIDHASH of a cookie-session request from the cookie it carried and checks
  // Origin, X-Origin and X-Goog-AuthUser; the error says what is wrong.
  [[nodiscard]] std::expected<void, std::string> check_cookie_session(
      const RecordedRequest& request) const;

 private:
  struct IssuedCode {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
  };

  void wait_until_serving();
  Reply consent(const RecordedRequest& request);
  Reply token_grant(const RecordedRequest& request);
  Reply profile(ProfileSource source, const RecordedRequest& request);
  Reply my_drive(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::string client_id_ = "123456789012-fakeclientfakeclientfakeclient12.apps.example.test";
  std::string client_secret_ = "FAKE-SECRET-abcdefghijklmnopqrstuvwx";
  bool consent_denied_ = false;
  std::optional<std::string> id_token_;
  std::optional<Reply> code_exchange_reply_;
  std::optional<Reply> refresh_reply_;
  std::map<ProfileSource, Reply> profile_replies_;
  std::string signed_in_sid_ = "fake-sid-value";
  std::optional<Reply> my_drive_reply_;
  std::map<std::string, IssuedCode> codes_;
  std::set<std::string> refresh_tokens_;
  std::set<std::string> access_tokens_;
  std::string last_access_token_;
  std::string last_refresh_token_;
  int issued_ = 0;

 public:
  // Declared after the data above so that they stop before it goes away.
  FakeServer accounts;       // /o/oauth2/v2/auth, /ServiceLogin
  FakeServer token;          // POST /token
  FakeServer openid;         // /v1/userinfo
  FakeServer google_api;     // /oauth2/v3/userinfo, /drive/v3/about
  FakeServer drive_web;      // /drive/my-drive
  FakeServer drive_web_api;  // any path: answers 200 to a valid cookie session, else 401
};

// A JWT-shaped token (header.payload.signature) whose payload is the JSON text in base64url
// without padding.
[[nodiscard]] std::string make_id_token(std::string_view payload_json);

// Standard or URL-safe base64 (`url_safe`: "-_" and no padding), for tests that build tokens.
[[nodiscard]] std::string base64_encode(std::string_view bytes, bool url_safe);

}  // namespace vantoria::fake
