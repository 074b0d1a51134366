/*
 * Checks how stored tokens become request headers: apply_drive_auth takes a request, a pointer to
 * the tokens (null when signed out) and the endpoints, and returns the request with a bearer
 * header, a group of cookie headers or nothing added. New headers follow the caller's in a fixed
 * order, so the tests compare them by position. Cookie lookup and the hash header are also checked
 * alone, and the last test sends the result to a fake server.
 */
#include "auth/request_credentials.h"

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/fake_google_auth.h"

namespace vantoria {
namespace {

// Keeps order and duplicates, so a header that is added twice or out of place changes the result.
std::vector<std::string> names_of(const net::Request& request) {
  std::vector<std::string> names;
  for (const auto& h : request.headers)
    names.push_back(h.name);
  return names;
}

// The order is part of the check. When a cookie suitable for the hash exists, Authorization
// follows as the sixth header.
const std::vector<std::string> kCookieHeaders = {"Cookie", "Origin", "X-Origin", "X-Goog-AuthUser",
                                                 "User-Agent"};

TEST(RequestCredentials, ModeFollowsTokenTypeTokenAndCookies) {
  net::Endpoints endpoints;
  constexpr std::nullopt_t none = std::nullopt;
  struct Case {
    const char* what;
    std::optional<GoogleTokens> tokens;
    std::vector<std::string> headers;
  };
  const auto with_hash = [] {
    auto h = kCookieHeaders;
    h.push_back("Authorization");
    return h;
  }();
  // A non-empty access token gives a bearer header when the type is "Cookie" but no cookies are
  // stored, and when cookies stand beside type "Bearer". Without a token, stored cookies are used
  // for type "Cookie" and for no type. Empty stored cookies still count as stored: they give the
  // five headers, while nullopt gives none.
  const Case cases[] = {
      {"signed out", std::nullopt, {}},
      {"oauth", GoogleTokens{"tok", "r", 3599, "Bearer", none}, {"Authorization"}},
      {"cookie sign-in", GoogleTokens{"", none, none, "Cookie", "SID=s; SAPISID=abc"}, with_hash},
      {"cookie type without cookies",
       GoogleTokens{"tok", none, none, "Cookie", none},
       {"Authorization"}},
      {"token wins over cookies of another type",
       GoogleTokens{"tok", none, none, "Bearer", "SID=1"},
       {"Authorization"}},
      {"untyped cookies without a token", GoogleTokens{"", none, none, none, "SID=1"},
       kCookieHeaders},
      {"nothing usable", GoogleTokens{"", none, none, none, none}, {}},
      {"cookie type, nothing usable", GoogleTokens{"", none, none, "Cookie", none}, {}},
      {"empty stored cookies", GoogleTokens{"", none, none, "Cookie", ""}, kCookieHeaders},
  };
  for (const auto& c : cases) {
    net::Request request;
    request.headers.push_back({"User-Agent", "caller"});
    const auto out = apply_drive_auth(request, c.tokens ? &*c.tokens : nullptr, endpoints);
    // In cookie mode the expected list holds "User-Agent" twice: the caller's stays in front and
    // the cookie group adds its own behind it.
    auto expected = c.headers;
    expected.insert(expected.begin(), "User-Agent");
    EXPECT_EQ(names_of(out), expected) << c.what;
    // The caller's header is never replaced.
    EXPECT_EQ(out.headers.front().value, "caller") << c.what;
  }

  const GoogleTokens oauth{"ya29.tok", none, none, "Bearer", none};
  EXPECT_EQ(apply_drive_auth({}, &oauth, endpoints).headers[0].value, "Bearer ya29.tok");
}

TEST(RequestCredentials, CookieModeHeaders) {
  net::Endpoints endpoints;
  // The capitals are there to show that the origin is put in lower case, both in the headers and
  // in the text that is hashed.
  endpoints.drive_web = "https://Drive.Example.test";
  const GoogleTokens tokens{"", std::nullopt, std::nullopt, "Cookie",
                            "__Secure-1PAPISID=one;SID=s; __Secure-3PAPISID=three"};
  // Whole seconds, like the time in the header. The limit of before + 5 leaves room for a slow
  // run.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto out = apply_drive_auth({}, &tokens, endpoints);
  ASSERT_EQ(out.headers.size(), 6u);
  EXPECT_EQ(out.headers[0].value, *tokens.cookies);  // exactly as stored
  EXPECT_EQ(out.headers[1].value, "https://drive.example.test");
  EXPECT_EQ(out.headers[2].value, "https://drive.example.test");
  EXPECT_EQ(out.headers[3].value, "0");
  EXPECT_EQ(out.headers[4].value, kBrowserUserAgent);
  const std::string& auth = out.headers[5].value;
  ASSERT_TRUE(auth.starts_with("SAPISIDHASH "));
  // "SAPISIDHASH " is 12 characters long. With a ten-digit time the underscore stands at 22, so
  // the time is the 22 - 12 = 10 characters in between.
  const std::string time = auth.substr(12, auth.find('_') - 12);
  EXPECT_GE(std::stoll(time), before);
  EXPECT_LE(std::stoll(time), before + 5);
  // __Secure-3PAPISID is preferred to __Secure-1PAPISID wherever it stands.
  EXPECT_EQ(auth, sapisid_hash_header(std::stoull(time), "three", "https://drive.example.test"));
}

TEST(RequestCredentials, HashHeaderKnownAnswer) {
  // Fixed input gives one constant text. The test above computes both sides with the same
  // function, so it could not notice a change in the hash itself.
  EXPECT_EQ(sapisid_hash_header(1700000000, "abc", "https://drive.google.com"),
            "SAPISIDHASH 1700000000_e94905320d550a68d04a57b1510b67f67f90e1dd");
  EXPECT_EQ(drive_web_origin(net::Endpoints{}), "https://drive.google.com");
}

TEST(RequestCredentials, FindCookieValue) {
  struct Case {
    const char* header;
    const char* name;
    std::optional<std::string> value;
  };
  // Names match without regard to ASCII case, the first match wins, and the value starts after the
  // first "=", so "a=b=c" gives "b=c". A piece without "=" is passed over. "" means present but
  // empty, nullopt means absent. The literal is split after "\xBF" because the "a" that follows
  // would be read as a further hex digit.
  const Case cases[] = {
      {"SID=1; SAPISID=abc", "SAPISID", "abc"},
      {"  sapisid  =  v  ; x=y", "SAPISID", "v"},
      {"\xC2\xA0SAPISID=v\xE3\x80\x80", "SAPISID", "v"},  // Unicode white space trimmed
      {"a=b=c", "a", "b=c"},
      {"SAPISID=", "SAPISID", ""},
      {"SAPISID=1; SAPISID=2", "SAPISID", "1"},
      {";;SAPISID; SAPISID=z", "SAPISID", "z"},
      {"SAPISIDX=1; XSAPISID=2", "SAPISID", std::nullopt},
      {"\xC5\xBF"
       "apisid=1",
       "sapisid", std::nullopt},  // only ASCII letters fold
      {"", "SAPISID", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_cookie_value(c.header, c.name), c.value) << c.header;
}

TEST(RequestCredentials, CookieSessionWithoutHashCookieSendsFiveHeaders) {
  // Neither cookie can supply the hash, so Authorization is left out while the request still goes
  // ahead with the rest.
  const GoogleTokens tokens{"", std::nullopt, std::nullopt, "Cookie", "SID=s; HSID=h"};
  EXPECT_EQ(names_of(apply_drive_auth({}, &tokens, net::Endpoints{})), kCookieHeaders);
}

TEST(RequestCredentials, HeadersReachTheServerAndBadValuesNeverLeave) {
  fake::FakeGoogleAuth google;
  net::Endpoints endpoints = google.endpoints();
  auto client = net::HttpClient::create();
  ASSERT_TRUE(client);

  const GoogleTokens good{"", std::nullopt, std::nullopt, "Cookie", "SID=s; SAPISID=abc"};
  net::Request request;
  request.url = endpoints.drive_web_api + "/drive/v2internal/files";
  auto sent = (*client)->send(apply_drive_auth(request, &good, endpoints));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200) << sent->body;
  ASSERT_EQ(google.drive_web_api.request_count(), 1u);
  EXPECT_TRUE(google.check_cookie_session(google.drive_web_api.requests()[0]));

  // Written out as it stands, the line feed would end the Cookie line and start a header of its
  // own. The client has to refuse before sending, which is why the server's count stays at 1.
  const GoogleTokens broken{"", std::nullopt, std::nullopt, "Cookie", "SID=s\nX-Evil: 1"};
  auto refused = (*client)->send(apply_drive_auth(request, &broken, endpoints));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, net::ErrorKind::invalid_request);
  EXPECT_EQ(google.drive_web_api.request_count(), 1u);
}

}  // namespace
}  // namespace vantoria
