/*
 * Checks how get_upload_credentials chooses between the stored token and a refresh, against a fake
 * Google sign-in server that counts token requests. Each test starts signed in with a refresh
 * token and no expiry, a state in which the first call refreshes; tests then change the stored
 * sign-in or the server's reply. The concurrent tests hold the refresh answer back on the server,
 * act while it is pending, and then release it.
 */
#include "uploader/upload_credentials.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include <fmt/format.h>

#include "support/deadlines.h"
#include "support/fake_google_auth.h"
#include "support/test_app.h"

namespace vantoria {
namespace {

using namespace std::chrono_literals;

constexpr const char* kClientId = "123456789012-fakeclientfakeclientfakeclient12.apps.example.test";
constexpr const char* kClientSecret = "FAKE-SECRET-abcdefghijklmnopqrstuvwx";

class UploadCredentials : public ::testing::Test {
 protected:
  // token_expiry is left unset on purpose: an unset expiry counts as expired, so tests that want
  // the stored token used must call set_expiry or drop the refresh token.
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

  // Declared before `app` and so destroyed after it: the endpoints the app was given stay served
  // for as long as the app exists.
  fake::FakeGoogleAuth google;
  testing::TestApp app;
};

// No sign-in and a cookie sign-in are refused with different messages, both before a token request
// is made.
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
  // A missing user is no error: the credentials simply carry no email.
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
    // The block lets go of `data` before the next call, which works on the same state.
    auto data = app.state().state.read();
    EXPECT_EQ(data->tokens->access_token, credentials->access_token);
    ASSERT_TRUE(data->token_expiry);
    // 3599 s less a minute of margin.
    const auto left = *data->token_expiry - std::chrono::steady_clock::now();
    // 3599 - 60 = 3539 is the most that can be left; the lower bound allows the test nine seconds
    // to get here.
    EXPECT_GT(left, 3530s);
    EXPECT_LE(left, 3539s);
  }
  EXPECT_TRUE(std::filesystem::exists(app.state_file()));
  // A refresh is saved without raising the revision.
  EXPECT_EQ(app.state().revision.load(), before);
  // Fresh now: no second request.
  ASSERT_TRUE(get_upload_credentials(app.handle()));
  EXPECT_EQ(google.token.request_count(), 1u);
}

// 30 s less the minute of margin is already in the past, so the new token never counts as fresh
// and the second call refreshes again.
TEST_F(UploadCredentials, ShortLivedAnswerRefreshesAgainNextTime) {
  google.set_refresh_reply(fake::Reply::json(R"({"access_token":"short","expires_in":30})"));
  ASSERT_TRUE(get_upload_credentials(app.handle()));
  ASSERT_TRUE(get_upload_credentials(app.handle()));
  EXPECT_EQ(google.token.request_count(), 2u);
}

// Until released, or for a minute should the test end early.
void hold_until_released(fake::Reply& reply) {
  reply.stall_until_released = true;
  reply.stall = testing::kEventDeadline;
}

// Whether the thread `tid` of this process sleeps in the kernel, as one waiting for a lock does.
bool is_sleeping(pid_t tid) {
  std::ifstream file(fmt::format("/proc/self/task/{}/stat", tid));
  const std::string stat((std::istreambuf_iterator<char>(file)), {});
  // The line reads "id (name) S ...". The name may itself contain ") ", so the last one is
  // searched for; the fields after it are a letter and numbers.
  const auto name_end = stat.rfind(") ");
  // A thread that has ended leaves no file to read, and the empty text counts as not sleeping.
  return name_end != std::string::npos && stat.size() > name_end + 2 && stat[name_end + 2] == 'S';
}

TEST_F(UploadCredentials, TwoCallersShareOneRefreshUnderTheLock) {
  google.token.fault_next(1, hold_until_released);
  auto first = std::async(std::launch::async, [&] { return get_upload_credentials(app.handle()); });
  ASSERT_TRUE(google.token.wait_for_requests(1));
  // 0 means the second thread has not started yet.
  std::atomic<pid_t> second_thread = 0;
  auto second = std::async(std::launch::async, [&] {
    second_thread = ::gettid();
    return get_upload_credentials(app.handle());
  });
  // The first refresh ends once the second caller waits for it; without the lock the second one
  // would have sent a refresh of its own.
  EXPECT_TRUE(testing::eventually([&] {
    const pid_t tid = second_thread.load();
    // A second request also ends the wait, so a missing lock shows up in the final count instead
    // of running into the deadline.
    return google.token.request_count() > 1 || (tid != 0 && is_sleeping(tid));
  }));
  google.token.release_stalls();
  // Both are given a time limit first, because get() would block without one.
  ASSERT_TRUE(testing::ready_within(first) && testing::ready_within(second));
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->access_token, b->access_token);
  EXPECT_EQ(google.token.request_count(), 1u);
}

TEST_F(UploadCredentials, SignInChangedDuringTheRefreshDropsItsTokens) {
  google.token.fault_next(1, hold_until_released);
  auto call = std::async(std::launch::async, [&] { return get_upload_credentials(app.handle()); });
  ASSERT_TRUE(google.token.wait_for_requests(1));
  // Changed while the answer is held back: the refresh began with "old-token", so its result
  // belongs to a sign-in that is no longer stored.
  app.state().state.write()->tokens->access_token = "someone-else";
  google.token.release_stalls();
  ASSERT_TRUE(testing::ready_within(call));
  EXPECT_EQ(call.get().error(),
            "Google Drive sign-in changed during upload preparation. Please retry.");
  EXPECT_EQ(app.state().state.read()->tokens->access_token, "someone-else");
  // The expiry stays unset too, or the other sign-in's token would be taken for fresh.
  EXPECT_FALSE(app.state().state.read()->token_expiry);
}

// A refused refresh is an error for the caller, who does not get the old token instead. The stored
// sign-in is left as it was, so a later call can try again.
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
