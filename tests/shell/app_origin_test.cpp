/*
 * Checks which addresses count as the app's own and which directives its content security policy
 * names. The first test runs a table of URIs through is_app_uri and compares each answer. The
 * second cuts the policy text at its semicolons and looks up the first word of each part in a
 * fixed set. The two tests share no state.
 */
#include "shell/app_origin.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace vantoria::shell {
namespace {

TEST(AppOrigin, OnlyTheAppsOwnAddressAsWritten) {
  struct Case {
    const char* uri;
    bool own;
  };
  // The host must be spelled out plainly: %6C decodes to l, yet %6Cocalhost is refused, and so is
  // a port or a user name. A null pointer must give false.
  const Case cases[] = {
      {"vantoria://localhost/", true},
      {"vantoria://localhost/settings/deeper?x=1#top", true},
      {"vantoria://localhost", true},
      {"vantoria://localhost?x", true},
      {"vantoria://local%68ost/", false},
      {"vantoria://%6Cocalhost/", false},
      {"vantoria://localhost.evil.example/", false},
      {"vantoria://localhost:8080/", false},
      {"vantoria://localhost@evil.example/", false},
      {"vantoria://user@localhost/", false},
      {"vantoria://evil.example/", false},
      {"vantoria:///localhost/", false},
      {"vantoria:localhost/", false},
      {"http://localhost/", false},
      {"file:///localhost/", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_app_uri(c.uri), c.own) << (c.uri ? c.uri : "(null)");
}

// Directives the web view does not know are logged on every load; default-src covers them.
TEST(AppOrigin, ThePolicyNamesOnlyDirectivesTheWebViewKnows) {
  const std::set<std::string> known = {
      "base-uri",        "child-src",
      "connect-src",     "default-src",
      "font-src",        "form-action",
      "frame-ancestors", "frame-src",
      "img-src",         "media-src",
      "object-src",      "report-uri",
      "report-to",       "sandbox",
      "script-src",      "script-src-attr",
      "script-src-elem", "style-src",
      "style-src-attr",  "style-src-elem",
      "worker-src",      "upgrade-insecure-requests",
  };
  std::istringstream policy(kContentSecurityPolicy);
  std::string directive;
  std::set<std::string> seen;
  while (std::getline(policy, directive, ';')) {
    std::istringstream words(directive);
    std::string name;
    // Skips the blank after a semicolon and stops at the next one, so name holds the directive
    // without its sources.
    words >> name;
    EXPECT_TRUE(known.contains(name)) << name;
    seen.insert(name);
  }
  EXPECT_TRUE(seen.contains("default-src"));
}

}  // namespace
}  // namespace vantoria::shell
