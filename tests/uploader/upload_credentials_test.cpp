#include "uploader/upload_credentials.h"

#include <gtest/gtest.h>

#include <future>

#include "support/fake_google_auth.h"
#include "support/test_app.h"

namespace vantoria {
namespace {

using namespace std::chrono_literals;

constexpr const char* kClientId = "123456789012-fakeclientfakeclientfakeclient12.apps.example.test";
constexpr const char* kClientSecret = "FAKE-SECRET-abcdefghijklmnopqrstuvwx";

class UploadCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    google.add_refresh_token("1//stored");
    app.state().endpoints = google.endpoints();
    auto data = app.state().state.write();
    data->config = GoogleAuthConfig{kClientId, kClientSecret};
    data->tokens = GoogleTokens{"old-token", "1//stored", 3599, "Bearer", std::nullopt};
    data->user = GoogleUser{"1", "me@example.com", "Me", std::nullopt, "oauth"};
  }
  void set_expiry(std::optional<std::chrono::steady_clock::time_point> expiry) {
    app.state().state.write()->token_expiry = expiry;
  }

  fake::FakeGoogleAuth google;
  testing::TestApp app;
};

TEST_F(UploadCredentials, RefusesMissingOrCookieSignIns) {
  app.state().state.write()->tokens.reset();
  EXPECT_EQ(get_upload_credentials(app.handle()).error(),
            "Sign in to Google Drive to upload files");
  app.state().state.write()->tokens =
      GoogleTokens{"", std::nullopt, std::nullopt, "Cookie", "SID=1"};
  EXPECT_EQ(get_upload_credentials(app.handle()).error(), "Sign in with Google to upload files");
  EXPECT_EQ(google.token.request_count(), 0u);
}

TEST_F(UploadCredentials, FreshTokenOrNoRefreshTokenIsUsedAsStored) {
  set_expiry(std::chrono::steady_clock::now() + 1h);
  auto credentials = get_upload_credentials(app.handle());
  ASSERT_TRUE(credentials) << credentials.error();
  EXPECT_EQ(credentials->access_token, "old-token");
  EXPECT_EQ(credentials->email, "me@example.com");

  // Expired, but nothing to refresh with: the token goes out unchanged.
  set_expiry(std::chrono::steady_clock::now() - 1s);
  app.state().state.write()->tokens->refresh_token.reset();
  app.state().state.write()->user.reset();
  credentials = get_upload_credentials(app.handle());
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->access_token, "old-token");
  EXPECT_EQ(credentials->email, std::nullopt);
  EXPECT_EQ(google.token.request_count(), 0u);
}

TEST_F(UploadCredentials, UnsetExpiryRefreshesStoresAndSaves) {
  const auto before = app.state().revision.load();
  const auto credentials = get_upload_credentials(app.handle());
  ASSERT_TRUE(credentials) << credentials.error();
  EXPECT_EQ(credentials->access_token, google.last_access_token());
  EXPECT_NE(credentials->access_token, "old-token");
  EXPECT_EQ(google.token.request_count(), 1u);
  {
    auto data = app.state().state.read();
    EXPECT_EQ(data->tokens->access_token, credentials->access_token);
    ASSERT_TRUE(data->token_expiry);
    // 3599 s less a minute of margin.
    const auto left = *data->token_expiry - std::chrono::steady_clock::now();
    EXPECT_GT(left, 3530s);
    EXPECT_LE(left, 3539s);
  }
  EXPECT_TRUE(std::filesystem::exists(app.state_file()));
  EXPECT_EQ(app.state().revision.load(), before);
  // Fresh now: no second request.
  ASSERT_TRUE(get_upload_credentials(app.handle()));
  EXPECT_EQ(google.token.request_count(), 1u);
}

TEST_F(UploadCredentials, ShortLivedAnswerRefreshesAgainNextTime) {
  google.set_refresh_reply(fake::Reply::json(R"({"access_token":"short","expires_in":30})"));
  ASSERT_TRUE(get_upload_credentials(app.handle()));
  ASSERT_TRUE(get_upload_credentials(app.handle()));
  EXPECT_EQ(google.token.request_count(), 2u);
}

TEST_F(UploadCredentials, TwoCallersShareOneRefreshUnderTheLock) {
  google.token.fault_next(1, [](fake::Reply& reply) { reply.stall = 300ms; });
  auto first = std::async(std::launch::async, [&] { return get_upload_credentials(app.handle()); });
  ASSERT_TRUE(google.token.wait_for_requests(1));
  auto second =
      std::async(std::launch::async, [&] { return get_upload_credentials(app.handle()); });
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->access_token, b->access_token);
  EXPECT_EQ(google.token.request_count(), 1u);
}

TEST_F(UploadCredentials, SignInChangedDuringTheRefreshDropsItsTokens) {
  google.token.fault_next(1, [](fake::Reply& reply) { reply.stall = 300ms; });
  auto call = std::async(std::launch::async, [&] { return get_upload_credentials(app.handle()); });
  ASSERT_TRUE(google.token.wait_for_requests(1));
  app.state().state.write()->tokens->access_token = "someone-else";
  EXPECT_EQ(call.get().error(),
            "Google Drive sign-in changed during upload preparation. Please retry.");
  EXPECT_EQ(app.state().state.read()->tokens->access_token, "someone-else");
  EXPECT_FALSE(app.state().state.read()->token_expiry);
}

TEST_F(UploadCredentials, RefreshFailureKeepsTheStoredTokens) {
  google.set_refresh_reply(
      fake::Reply::json(R"({"error":"invalid_grant","error_description":"revoked"})", 400));
  const auto result = get_upload_credentials(app.handle());
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(app.state().state.read()->tokens->access_token, "old-token");
  EXPECT_FALSE(app.state().state.read()->token_expiry);
}

}  // namespace
}  // namespace vantoria
