#pragma once
// Where Google lives: one base address per host role, each replaceable by an environment variable
// (the tests point them at fake servers on 127.0.0.1). No trailing slash.

#include <string>

namespace vantoria::net {

struct Endpoints {
  std::string accounts = "https://accounts.google.com";
  std::string oauth_token = "https://oauth2.googleapis.com/token";
  std::string openid = "https://openidconnect.googleapis.com";
  std::string google_api = "https://www.googleapis.com";
  std::string drive_web_api = "https://clients6.google.com";
  std::string drive_web = "https://drive.google.com";
  std::string drive_content = "https://drive.usercontent.google.com";

  // The defaults above, each replaced by its VANTORIA_*_URL variable when that holds an https
  // address, or an http one to a loopback host. A refused value keeps the default and says so on
  // standard error.
  [[nodiscard]] static Endpoints from_environment();
};

}  // namespace vantoria::net
