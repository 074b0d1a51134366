/*
 * Checks how the profile of a signed-in Google account is worked out, from strict base64 decoding
 * up to the fallbacks of resolve_oauth_user. The two decoder tests are tables of inputs and
 * expected results, with std::nullopt for a refusal. The ResolveUser tests talk to a fake Google
 * held by their fixture: a test gets an access token from it, sets replies for the profile
 * sources, resolves a user and reads back which paths were asked for. Replies and recorded
 * requests stay in the fake between calls, so later steps of a test build on earlier ones.
 */
#include "auth/user_profile.h"

#include <gtest/gtest.h>

#include "auth/sign_in_client.h"
#include "support/fake_google_auth.h"

namespace vantoria {
namespace {

using fake::make_id_token;
using fake::ProfileSource;
using fake::Reply;

// An empty text is valid and gives an empty string, which is not the same as a refusal. Padding is
// accepted only when the bits left over are zero: "TQ==" holds 010011 010000, so the byte is
// 01001101 ("M") and 0000 remains, while the R in "TR==" is 010001 and leaves 0001.
TEST(UserProfile, DecodeBase64IsStrict) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"TWF", std::nullopt},  // not a multiple of four
      {"TWE", std::nullopt},
      {"TR==", std::nullopt},  // leftover bits set
      {"TWF=", std::nullopt},
      {"T===", std::nullopt},      // one character cannot make a byte
      {"TQ==TWFu", std::nullopt},  // padding in the middle
      {"TQ=u", std::nullopt},
      {"TW-u", std::nullopt},  // URL-safe characters are not in this alphabet
      {"TW u", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

// Only "email" decides whether a token is usable: it must be a string, but may be empty. A missing
// or mistyped "sub" or "name" is tolerated: "sub":7 gives no id, and "name":null gives "Google
// User".
TEST(UserProfile, DecodeIdTokenUser) {
  struct Case {
    std::string token;
    std::optional<GoogleUser> user;
  };
  const auto token = [](const char* payload) { return make_id_token(payload); };
  // {"email":"a@b.c"} in base64url is 23 characters (3 more than a multiple of four); the
  // "sub" variant holds "-" and "_" characters.
  const Case cases[] = {
      {token(R"({"email":"ann@example.com","name":"Ann","sub":"123","picture":"https://p/a.png"})"),
       GoogleUser{"123", "ann@example.com", "Ann", "https://p/a.png", "oauth"}},
      {token(R"({"email":"a@b.c"})"),
       GoogleUser{std::nullopt, "a@b.c", "Google User", std::nullopt, "oauth"}},
      {token(R"({"email":"","picture":"p","sub":7,"name":null})"),
       GoogleUser{std::nullopt, "", "Google User", "p", "oauth"}},
      {token(R"({"email":"x@y.z","sub":"~~~>>>???"})"),
       GoogleUser{"~~~>>>???", "x@y.z", "Google User", std::nullopt, "oauth"}},
      // Standard base64 with its padding decodes too.
      {"h." + fake::base64_encode(R"({"email":"a@b.c","sub":"~~~>>>???"})", false),
       GoogleUser{"~~~>>>???", "a@b.c", "Google User", std::nullopt, "oauth"}},
      {token(R"({"name":"no email"})"), std::nullopt},
      {token(R"({"email":5})"), std::nullopt},
      {token(R"(["email"])"), std::nullopt},
      {token("not json"), std::nullopt},
      {"no-dot-at-all", std::nullopt},
      {"a.AAAAA.b", std::nullopt},  // length one more than a multiple of four
      {"a..b", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_id_token_user(c.token), c.user) << c.token;
  // Two pieces are enough: the signature is not looked at.
  EXPECT_TRUE(decode_id_token_user("h." + fake::base64_encode(R"({"email":"a@b.c"})", true)));
}

class ResolveUser : public ::testing::Test {
 protected:
  // An access token the fake accepts.
  std::string issue_access_token() {
    // The exchange below names this refresh token, so the fake has to know it first.
    google.add_refresh_token("r");
    net::Request request;
    request.method = "POST";
    request.url = google.endpoints().oauth_token;
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body =
        "grant_type=refresh_token&refresh_token=r&client_id=123456789012-"
        "fakeclientfakeclientfakeclient12.apps.example.test&client_secret=FAKE-SECRET-"
        "abcdefghijklmnopqrstuvwx";
    // Not an ASSERT, because gtest's fatal assertions need a function that returns void.
    EXPECT_TRUE(client->send(request));
    return google.last_access_token();
  }
  // Lists the openid server's requests before the Google API's, whatever order they arrived in, so
  // order is proved only within one server. The token exchange does not show up here.
  std::vector<std::string> asked() {
    std::vector<std::string> paths;
    for (const auto& r : google.openid.requests())
      paths.push_back(r.path);
    for (const auto& r : google.google_api.requests())
      paths.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
    return paths;
  }
  // Declared before the client, so it is destroyed after the fixture has let go of the client.
  fake::FakeGoogleAuth google;
  std::shared_ptr<net::HttpClient> client = make_sign_in_client(kDesktopUserAgent);
};

// The picture is what makes the ID token sufficient: even with an empty e-mail and no name, no
// profile source is asked.
TEST_F(ResolveUser, IdTokenWithPictureNeedsNoRequest) {
  const auto token = issue_access_token();
  const auto id = make_id_token(R"({"email":"","picture":"https://p/x.png"})");
  const GoogleUser user = resolve_oauth_user(id, token, client.get(), google.endpoints());
  EXPECT_EQ(user, (GoogleUser{std::nullopt, "", "Google User", "https://p/x.png", "oauth"}));
  EXPECT_TRUE(asked().empty());
}

// The ID token here has no picture, so the sources are tried. Replies are added from the last
// source to the first, so each new answer has to win over those already set behind it.
TEST_F(ResolveUser, EachSourceInTurnReplacesTheIdTokenUserWhole) {
  const auto token = issue_access_token();
  const auto id = make_id_token(R"({"email":"id@example.com","name":"From Token","sub":"s"})");
  const std::string all[] = {"/v1/userinfo", "/oauth2/v3/userinfo", "/drive/v3/about?fields=user"};

  // Nothing answers: the ID-token user, without a picture, after all three were asked.
  EXPECT_EQ(resolve_oauth_user(id, token, client.get(), google.endpoints()),
            (GoogleUser{"s", "id@example.com", "From Token", std::nullopt, "oauth"}));
  EXPECT_EQ(asked(), std::vector<std::string>(std::begin(all), std::end(all)));

  // The answer replaces the ID-token user with no merging: the id becomes "p1", not "s". The outer
  // "email" is ignored because a "user" object is present.
  google.set_profile_reply(
      ProfileSource::drive_about,
      Reply::json(R"({"user":{"emailAddress":"about@example.com","displayName":"About",)"
                  R"("permissionId":"p1","photoLink":"https://p/about.png"},"email":"x@y"})"));
  EXPECT_EQ(resolve_oauth_user(id, token, client.get(), google.endpoints()),
            (GoogleUser{"p1", "about@example.com", "About", "https://p/about.png", "oauth"}));

  // A flat answer with "id" and no "sub"; a number as e-mail on the first source is passed over.
  google.set_profile_reply(ProfileSource::openid_userinfo, Reply::json(R"({"email":5})"));
  google.set_profile_reply(ProfileSource::oauth2_userinfo,
                           Reply::json(R"({"email":"v3@example.com","id":"42"})"));
  // The two calls above left their requests recorded, and asked() would list those too.
  google.openid.clear_requests();
  google.google_api.clear_requests();
  EXPECT_EQ(resolve_oauth_user(std::nullopt, token, client.get(), google.endpoints()),
            (GoogleUser{"42", "v3@example.com", "Google User", std::nullopt, "oauth"}));
  // The search stops at the second source although its answer has no picture and the third still
  // has a usable reply. A picture is demanded of the ID token, not of a source.
  EXPECT_EQ(asked(), std::vector<std::string>(std::begin(all), std::begin(all) + 2));

  google.set_profile_reply(
      ProfileSource::openid_userinfo,
      Reply::json(R"({"email":"oidc@example.com","name":"O","sub":"9","picture":"https://p/o"})"));
  EXPECT_EQ(resolve_oauth_user(id, token, client.get(), google.endpoints()),
            (GoogleUser{"9", "oidc@example.com", "O", "https://p/o", "oauth"}));
}

// Each source fails in its own way: a body that is not JSON, an empty e-mail inside "user", and an
// error status. With no ID token to fall back on, the fixed user is returned.
TEST_F(ResolveUser, UnusableAnswersFallBackToTheFixedUser) {
  const auto token = issue_access_token();
  google.set_profile_reply(ProfileSource::openid_userinfo, Reply::text("not json"));
  // A "user" key is read only through the about mapping, even beside a flat "email".
  google.set_profile_reply(ProfileSource::oauth2_userinfo,
                           Reply::json(R"({"user":{"emailAddress":""},"email":"flat@x.y"})"));
  // The body alone would give a valid user; status 500 is what rules it out.
  google.set_profile_reply(ProfileSource::drive_about,
                           Reply::json(R"({"user":{"emailAddress":"late@x.y"}})", 500));
  EXPECT_EQ(resolve_oauth_user(std::nullopt, token, client.get(), google.endpoints()),
            (GoogleUser{"connected_user", "Connected Google User", "Google Drive User",
                        std::nullopt, "oauth"}));
  for (const auto& r : google.openid.requests())
    EXPECT_EQ(r.header("Authorization"), "Bearer " + token);
  // One request for each of the two sources on this server: the failed answer is not asked for
  // again.
  EXPECT_EQ(google.google_api.request_count(), 2u);
}

}  // namespace
}  // namespace vantoria
