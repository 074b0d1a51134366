/*
 * Checks how the service addresses are put together from built-in defaults and environment
 * variables. The fixture empties the variables around each test, since the environment is shared
 * by the whole process. One test reads the plain defaults; the other sets good, refused and empty
 * values and also captures the warnings.
 */
#include "net/endpoints.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vantoria::net {
namespace {

constexpr const char* kVariables[] = {
    "VANTORIA_ACCOUNTS_URL",      "VANTORIA_OAUTH_TOKEN_URL",   "VANTORIA_OPENID_URL",
    "VANTORIA_GOOGLE_API_URL",    "VANTORIA_DRIVE_WEB_API_URL", "VANTORIA_DRIVE_WEB_URL",
    "VANTORIA_DRIVE_CONTENT_URL",
};

class EndpointsTest : public ::testing::Test {
 protected:
  // Cleared beforehand as well, so that values set in the shell that starts the tests cannot
  // change the defaults expected.
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : kVariables) {
      unsetenv(name);
    }
  }
};

TEST_F(EndpointsTest, DefaultsWithoutVariables) {
  const Endpoints e = Endpoints::from_environment();
  EXPECT_EQ(e.accounts, "https://accounts.google.com");
  EXPECT_EQ(e.oauth_token, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(e.openid, "https://openidconnect.googleapis.com");
  EXPECT_EQ(e.google_api, "https://www.googleapis.com");
  EXPECT_EQ(e.drive_web_api, "https://clients6.google.com");
  EXPECT_EQ(e.drive_web, "https://drive.google.com");
  EXPECT_EQ(e.drive_content, "https://drive.usercontent.google.com");
}

TEST_F(EndpointsTest, VariablesReplaceDefaultsUnlessPlainHttpToRemoteHost) {
  // The trailing slash is cut from this value, so that a path can be appended without doubling it.
  // Plain http is accepted here and in the next line because both hosts are loopback.
  setenv("VANTORIA_GOOGLE_API_URL", "http://127.0.0.1:4100/", 1);
  setenv("VANTORIA_OAUTH_TOKEN_URL", "http://localhost:4101/token", 1);
  setenv("VANTORIA_DRIVE_WEB_URL", "https://drive.example.test", 1);
  setenv("VANTORIA_ACCOUNTS_URL", "http://accounts.example.test", 1);
  setenv("VANTORIA_OPENID_URL", "not an address", 1);
  setenv("VANTORIA_DRIVE_CONTENT_URL", "", 1);

  testing::internal::CaptureStderr();
  const Endpoints e = Endpoints::from_environment();
  const std::string warnings = testing::internal::GetCapturedStderr();

  EXPECT_EQ(e.google_api, "http://127.0.0.1:4100");
  EXPECT_EQ(e.oauth_token, "http://localhost:4101/token");
  EXPECT_EQ(e.drive_web, "https://drive.example.test");
  EXPECT_EQ(e.accounts, "https://accounts.google.com");
  EXPECT_EQ(e.openid, "https://openidconnect.googleapis.com");
  EXPECT_EQ(e.drive_content, "https://drive.usercontent.google.com");
  EXPECT_NE(warnings.find("VANTORIA_ACCOUNTS_URL"), std::string::npos);
  EXPECT_NE(warnings.find("VANTORIA_OPENID_URL"), std::string::npos);
  // One line for each of the two refused values. The empty variable counts as not set and brings
  // no warning.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 2);
}

}  // namespace
}  // namespace vantoria::net
