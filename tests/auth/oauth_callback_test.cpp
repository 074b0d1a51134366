/*
 * Checks the text side of a browser sign-in without a socket: request text goes in, and a code, a
 * yes or no, or a fixed reply comes out. Both request tables use one expected state, yet they
 * differ on purpose: extraction accepts paths and absolute addresses that the ownership check
 * rejects, so a change in request parsing has to be held against both. The last two tests cover
 * the start of the sign-in, the consent address and the PKCE pair.
 */
#include "auth/oauth_callback.h"

#include <gtest/gtest.h>

#include "auth/oauth_consent.h"
#include "support/fake_server.h"

namespace vantoria {
namespace {

// It has no character that needs escaping, so the same text fits a request line and the expected
// consent address unchanged.
constexpr const char* kState = "6f1c1f4e-8d43-4a53-9e3b-2f1f4b7f9a10";

TEST(OAuthCallback, ExtractAuthorizationCode) {
  struct Case {
    std::string request;
    // nullopt means that no code was accepted. An empty string is a code that was present but
    // empty, as in the "code=&state=" row, and the two must stay apart.
    std::optional<std::string> code;
  };
  const std::string s = kState;
  // Escapes are decoded, so "4%2Fabc+def" becomes "4/abc def". Of repeated names the first counts:
  // "state=other" ahead of the right state yields nothing, while a second "state=other" behind it
  // does no harm. A "#" ends the address, so one placed before the "?" leaves no query to read.
  const Case cases[] = {
      {"GET /callback?code=4%2Fabc+def&state=" + s + " HTTP/1.1\r\nHost: x\r\n\r\n", "4/abc def"},
      {"GET /callback?state=" + s + "&code=first&code=second HTTP/1.1\r\n", "first"},
      {"GET /callback?code=c&state=" + s + "\n", "c"},
      {"GET /callback?code=c&state=" + s, "c"},  // no line feed at all
      {"GET\t /other/path?&&code=c&state=" + s + "#frag HTTP/1.1\r\n", "c"},
      {"GET http://127.0.0.1:5000/callback?code=c&state=" + s + " HTTP/1.1\r\n", "c"},
      {"GET /callback?code=&state=" + s + " HTTP/1.1\r\n", ""},
      {"GET /callback?state=" + s + "&state=other&code=c HTTP/1.1\r\n", "c"},
      {"GET /callback?error=access_denied&state=" + s + " HTTP/1.1\r\n", std::nullopt},
      {"GET /callback?code=c&state=wrong HTTP/1.1\r\n", std::nullopt},
      {"GET /callback?code=c HTTP/1.1\r\n", std::nullopt},
      {"GET /callback?state=other&state=" + s + "&code=c HTTP/1.1\r\n", std::nullopt},
      {"GET /callback#?code=c&state=" + s + " HTTP/1.1\r\n", std::nullopt},
      {"GET http:///callback?code=c&state=" + s + " HTTP/1.1\r\n", std::nullopt},
      {"GET\r\n", std::nullopt},
      {"", std::nullopt},
      {"\r\nGET /callback?code=c&state=" + s + " HTTP/1.1\r\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(extract_authorization_code(c.request, kState), c.code) << c.request;
}

// Only a GET of the callback path with the sign-in's own state ends the wait.
TEST(OAuthCallback, OwnCallback) {
  struct Case {
    std::string request;
    bool own;
  };
  const std::string s = kState;
  // A refused consent counts as the sign-in's own even though it has no code, because method, path
  // and state decide. Method and path must match exactly: "get", "/callback/" and the absolute
  // address all fail.
  const Case cases[] = {
      {"GET /callback?code=c&state=" + s + " HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"GET /callback?error=access_denied&state=" + s + " HTTP/1.1\r\n", true},
      {"GET /callback?state=" + s + "#frag HTTP/1.1\r\n", true},
      {"GET /callback?code=c&state=00000000-0000-4000-8000-000000000000 HTTP/1.1\r\n", false},
      {"GET /callback?state=other&state=" + s + " HTTP/1.1\r\n", false},
      {"GET /callback?code=c HTTP/1.1\r\n", false},
      {"POST /callback?code=c&state=" + s + " HTTP/1.1\r\n", false},
      {"get /callback?code=c&state=" + s + " HTTP/1.1\r\n", false},
      {"GET /favicon.ico?state=" + s + " HTTP/1.1\r\n", false},
      {"GET /callback/?code=c&state=" + s + " HTTP/1.1\r\n", false},
      {"GET /other/path?code=c&state=" + s + " HTTP/1.1\r\n", false},
      {"GET http://127.0.0.1:5000/callback?code=c&state=" + s + " HTTP/1.1\r\n", false},
      {"GET /callback#?code=c&state=" + s + " HTTP/1.1\r\n", false},
      {"GET\r\n", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_own_callback(c.request, kState), c.own) << c.request;
}

TEST(OAuthCallback, RepliesAreCompleteHttpAnswers) {
  const std::string& refusal = callback_refusal();
  ASSERT_TRUE(refusal.starts_with("HTTP/1.1 400 Bad Request\r\n")) << refusal;
  const auto body = refusal.substr(refusal.find("\r\n\r\n") + 4);
  EXPECT_NE(refusal.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(refusal.find("\r\nConnection: close\r\n"), std::string::npos);

  const std::string& reply = callback_reply();
  const auto split = reply.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  // split + 2 keeps the line end of the last header and split + 4 skips the blank line. The head
  // is then compared whole, which fixes the header order and rules out extra headers.
  const std::string head = reply.substr(0, split + 2);
  const std::string page = reply.substr(split + 4);
  EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      std::to_string(page.size()) + "\r\nConnection: close\r\n");
  for (const char* text : {"<title>Vantoria - Connected</title>", "Authentication Successful",
                           "You can close this tab and return to the application.", "Connected"})
    EXPECT_NE(page.find(text), std::string::npos) << text;
  // Without these the page stands alone: no script element, and no further file named by such an
  // attribute.
  for (const char* absent : {"<script", "src=", "href="})
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
}

// Two encodings meet here. The client id and redirect address are form-encoded (space to "+", "~"
// to "%7E", "*" kept), while the scope has "%20" and bare slashes. Comparing the whole text
// catches a mix-up that decoding would hide.
TEST(OAuthConsent, AddressHoldsItsParametersInOrder) {
  net::Endpoints endpoints;
  const std::string address =
      consent_address(endpoints, {" id~*", "http://127.0.0.1:49152/callback", kState, "CH"});
  EXPECT_EQ(address,
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=+id%7E*"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fcallback&response_type=code"
            "&scope=openid%20email%20profile%20https://www.googleapis.com/auth/drive.file"
            "&access_type=offline&prompt=consent&state=" +
                std::string(kState) + "&code_challenge=CH&code_challenge_method=S256");
}

TEST(OAuthConsent, PkcePair) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const PkcePair a = make_pkce_pair();
  const PkcePair b = make_pkce_pair();
  // Unpadded base64url writes 32 bytes as 43 characters: 256 bits at 6 bits each, rounded up.
  EXPECT_EQ(a.verifier.size(), 43u);
  EXPECT_EQ(a.verifier.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(a.verifier, b.verifier);
  // The known answer above checks the function itself; this line ties the pair together, since a
  // challenge made from another verifier would be refused at the token endpoint.
  EXPECT_EQ(a.challenge, pkce_challenge_of(a.verifier));
}

}  // namespace
}  // namespace vantoria
