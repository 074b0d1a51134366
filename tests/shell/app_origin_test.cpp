#include "shell/app_origin.h"

#include <gtest/gtest.h>

namespace vantoria::shell {
namespace {

TEST(AppOrigin, OnlyTheAppsOwnAddressAsWritten) {
  struct Case {
    const char* uri;
    bool own;
  };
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

}  // namespace
}  // namespace vantoria::shell
