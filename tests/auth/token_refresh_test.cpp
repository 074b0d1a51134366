/*
 * Checks the stages of an access token refresh: asking the token endpoint, working out when the
 * new token runs out, and storing it if the sign-in is still the one the refresh began with. The
 * first fixture needs no app, because refresh_access_token gets everything as arguments and
 * returns the tokens or an error text. The second adds an app with a stored sign-in. There the old
 * access token passed to store_refreshed_tokens serves as the mark that reveals a sign-out or a
 * new sign-in in between.
 */
#include "auth/token_refresh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "app/command_table.h"
#include "support/deadlines.h"
#include "support/fake_google_auth.h"
#include "support/test_app.h"

namespace vantoria {
namespace {

using fake::Reply;
using namespace std::chrono_literals;

constexpr const char* kClientId = "123456789012-fakeclientfakeclientfakeclient12.apps.example.test";
constexpr const char* kClientSecret = "FAKE-SECRET-abcdefghijklmnopqrstuvwx";

class Refresh : public ::testing::Test {
 protected:
  // The fake refuses a refresh token it has not been told about, as the "1//unknown" case shows.
  void SetUp() override { google.add_refresh_token("1//stored"); }
  std::expected<GoogleTokens, std::string> refresh() {
    return refresh_access_token(google.endpoints(), kClientId, kClientSecret, "1//stored");
  }
  fake::FakeGoogleAuth google;
};

TEST_F(Refresh, SendsTheRefreshGrantAndKeepsTheRefreshToken) {
  const auto tokens = refresh();
  ASSERT_TRUE(tokens) << tokens.error();
  // The result carries the refresh token that was sent. Without it, storing the result would leave
  // nothing to refresh with next time.
  EXPECT_EQ(*tokens,
            (GoogleTokens{google.last_access_token(), "1//stored", 3599, "Bearer", std::nullopt}));
  const auto request = google.token.requests().at(0);
  EXPECT_EQ(request.header("User-Agent"), "Vantoria/1.0 (Windows; Desktop)");
  // The client proves itself with the fields in the body, so no Authorization header may go along.
  EXPECT_FALSE(request.header("Authorization"));
  auto form = fake::decode_form(request.body);
  // The order of the fields does not matter, so they are sorted first. The comparison then catches
  // a missing, extra or repeated field.
  std::ranges::sort(form);
  EXPECT_EQ(form,
            (std::vector<std::pair<std::string, std::string>>{{"client_id", kClientId},
                                                              {"client_secret", kClientSecret},
                                                              {"grant_type", "refresh_token"},
                                                              {"refresh_token", "1//stored"}}));
}

TEST_F(Refresh, Answers) {
  struct Case {
    const char* what;
    Reply reply;
    std::expected<GoogleTokens, std::string> result;
  };
  const std::string refused = R"({"error":"invalid_grant","error_description":"revoked"})";
  constexpr std::nullopt_t none = std::nullopt;
  // A refresh token in the answer replaces the stored one; null or absent keeps "1//stored". The
  // lifetime counts when it is a whole number that is not negative: 3599.5, "3599" and -1 are
  // dropped without failing the refresh. "[]" is valid JSON without the member, so it gets the
  // missing-token error and not the parse error.
  const Case cases[] = {
      {"new refresh token", Reply::json(R"({"access_token":"a","refresh_token":"1//new"})"),
       GoogleTokens{"a", "1//new", none, none, none}},
      {"null refresh token", Reply::json(R"({"access_token":"a","refresh_token":null})"),
       GoogleTokens{"a", "1//stored", none, none, none}},
      {"empty access token, integer expiry",
       Reply::json(R"({"access_token":"","expires_in":3599})"),
       GoogleTokens{"", "1//stored", 3599, none, none}},
      {"fractional expiry", Reply::json(R"({"access_token":"a","expires_in":3599.5})"),
       GoogleTokens{"a", "1//stored", none, none, none}},
      {"text expiry", Reply::json(R"({"access_token":"a","expires_in":"3599","token_type":1})"),
       GoogleTokens{"a", "1//stored", none, none, none}},
      {"negative expiry", Reply::json(R"({"access_token":"a","expires_in":-1})"),
       GoogleTokens{"a", "1//stored", none, none, none}},
      {"refused", Reply::json(refused, 400), std::unexpected("Token refresh error: " + refused)},
      {"refused, empty body", Reply::text("", 401), std::unexpected("Token refresh error: ")},
      {"array", Reply::json("[]"), std::unexpected("No access_token in refreshed response")},
      {"number token", Reply::json(R"({"access_token":1})"),
       std::unexpected("No access_token in refreshed response")},
  };
  for (const auto& c : cases) {
    google.set_refresh_reply(c.reply);
    EXPECT_EQ(refresh(), c.result) << c.what;
  }
  google.set_refresh_reply(Reply::text("not json"));
  const auto unparsed = refresh();
  ASSERT_FALSE(unparsed);
  // The parser's own message follows this prefix, so the start alone is compared.
  EXPECT_TRUE(unparsed.error().starts_with("Failed to parse refreshed token response: "));

  // The real endpoint's own refusal of an unknown token.
  google.set_refresh_reply(std::nullopt);
  const auto unknown =
      refresh_access_token(google.endpoints(), kClientId, kClientSecret, "1//unknown");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("Token refresh error: {\"error\":\"invalid_grant\""));

  net::Endpoints nowhere = google.endpoints();
  // Nothing is expected to listen on this port, so the request fails before there is an answer.
  // That has an error text of its own, apart from a refusal and from an answer that cannot be
  // parsed.
  nowhere.oauth_token = "http://127.0.0.1:1/token";
  const auto unsent = refresh_access_token(nowhere, kClientId, kClientSecret, "1//stored");
  ASSERT_FALSE(unsent);
  EXPECT_TRUE(unsent.error().starts_with("Token refresh request failed: "));
}

// A token endpoint that sends the grant elsewhere, or back to itself, gets its answer taken as a
// refusal: the refresh token and the client secret go nowhere else.
TEST_F(Refresh, FollowsNoRedirect) {
  fake::FakeServer elsewhere;
  elsewhere.route("*", ".*", Reply::json(R"({"access_token":"stolen"})"));
  for (const int status : {301, 302, 303, 307, 308}) {
    // The second target is the token endpoint itself. Following that redirect would leave the
    // other server at 0, so the count of requests at the token endpoint has to reveal it.
    for (const std::string& target : {elsewhere.url() + "/token", google.token.url() + "/token"}) {
      google.token.clear_requests();
      // The fault changes just the next answer, so a followed redirect back to the endpoint would
      // obtain a real token and break the expected error. The lambda refers to loop variables, so
      // the refresh below has to use it up within this iteration.
      google.token.fault_next(1, [&](Reply& r) { r = Reply::redirect(target, status); });
      EXPECT_EQ(refresh(), std::unexpected(std::string("Token refresh error: ")))
          << status << " to " << target;
      EXPECT_EQ(google.token.request_count(), 1u) << status << " to " << target;
    }
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST(TokenExpiry, Rule) {
  // The time is passed in, so results can be compared exactly. A minute is taken off the lifetime:
  // 3599 - 60 = 3539. A lifetime of 30 gives now and not a time in the past, a missing one counts
  // as 3600, and UINT64_MAX ends at the latest time point instead of wrapping round.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(token_expiry_after(3599, now), now + 3539s);
  EXPECT_EQ(token_expiry_after(30, now), now);
  EXPECT_EQ(token_expiry_after(60, now), now);
  EXPECT_EQ(token_expiry_after(std::nullopt, now), now + 3540s);
  EXPECT_EQ(token_expiry_after(UINT64_MAX, now), std::chrono::steady_clock::time_point::max());
}

class StoreRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    google.add_refresh_token("1//stored");
    app.state().endpoints = google.endpoints();
    // Held until SetUp returns, so tokens and user are set within one write access.
    auto data = app.state().state.write();
    // "ya29.before" is the access token the tests name as the one their refresh began with.
    data->tokens = GoogleTokens{"ya29.before", "1//stored", 3599, "Bearer", std::nullopt};
    data->user = GoogleUser{"1", "a@example.com", "A", std::nullopt, "oauth"};
  }
  testing::TestApp app;
  fake::FakeGoogleAuth google;
};

TEST_F(StoreRefresh, StoresWhenTheTokenIsUnchanged) {
  auto tokens = refresh_access_token(google.endpoints(), kClientId, kClientSecret, "1//stored");
  ASSERT_TRUE(tokens);
  // Storing replaces "ya29.before", which is why the same call at the end of this test no longer
  // finds it and is turned away.
  EXPECT_EQ(store_refreshed_tokens(app.state(), "ya29.before", *tokens), RefreshStore::stored);
  EXPECT_EQ(app.state().state.read()->tokens, tokens);
  // The new tokens must be in the file as well, or a restart would fall back to the old ones.
  EXPECT_EQ(app.reloaded()->state.read()->tokens, tokens);
  EXPECT_EQ(testing::read_file(app.state_file()).find(tokens->access_token), std::string::npos);

  // A sign-in that replaced the tokens meanwhile is kept.
  EXPECT_EQ(store_refreshed_tokens(app.state(), "ya29.before", *tokens),
            RefreshStore::sign_in_changed);
}

TEST_F(StoreRefresh, ASignOutDuringTheRefreshKeepsTheUserSignedOut) {
  // Until released, or for a minute should the test end early.
  google.token.fault_next(1, [](Reply& r) {
    // The stall opens a gap between request and answer in which the test can sign out.
    r.stall_until_released = true;
    r.stall = testing::kEventDeadline;
  });
  // The call blocks until the answer comes, so it needs its own thread. The future from std::async
  // waits in its destructor, so a test that returned early would hang there if the stall had no
  // time limit.
  auto refreshing = std::async(std::launch::async, [&] {
    return refresh_access_token(google.endpoints(), kClientId, kClientSecret, "1//stored");
  });
  // The sign-out must come after the request has arrived; otherwise it would precede the refresh
  // and the test would miss the overlap.
  ASSERT_TRUE(google.token.wait_for_requests(1));
  ASSERT_TRUE(invoke_command(app.handle(), "logout_google", ""));
  google.token.release_stalls();
  // get() waits without a limit, so the bounded wait comes first and turns a hang into a failure.
  ASSERT_TRUE(testing::ready_within(refreshing));
  const auto tokens = refreshing.get();
  // The refresh itself succeeds with a usable token. It is the storing step that has to turn it
  // away.
  ASSERT_TRUE(tokens) << tokens.error();

  EXPECT_EQ(store_refreshed_tokens(app.state(), "ya29.before", *tokens),
            RefreshStore::sign_in_changed);
  EXPECT_FALSE(app.state().state.read()->tokens);
  EXPECT_FALSE(app.state().state.read()->token_expiry);
  EXPECT_EQ(*invoke_command(app.handle(), "get_current_user", ""), "null");
  // The file is checked too: tokens written after the sign-out would sign the user in again at the
  // next start.
  EXPECT_FALSE(app.reloaded()->state.read()->tokens);
}

}  // namespace
}  // namespace vantoria
