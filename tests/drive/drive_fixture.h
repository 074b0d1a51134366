/*
 * Each test gets its own app and fake Drive, joined in the constructor before the test body runs.
 * A sign-in helper changes both sides together: it tells the fake which credential to accept and
 * stores the same one in the app's state, so commands sent through invoke are let in. Progress is
 * read back from the events the app has recorded, so the readers belong after the command under
 * test.
 */
#pragma once
// A signed-out app pointed at one fake Drive, with helpers to sign in and to read the
// "inspect-progress" events it sent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "drive/drive_records.h"
#include "net/http_client.h"
#include "support/fake_drive.h"
#include "support/test_app.h"

namespace vantoria::testing {

inline constexpr std::string_view kAccessToken = "ya29.access-token";

class DriveTest : public ::testing::Test {
 protected:
  DriveTest() {
    app.state().http = *net::HttpClient::create();
    drive.point(app.state());
  }

  void sign_in_with_token(std::string access_token = std::string(kAccessToken),
                          std::optional<std::string> refresh_token = "1//refresh-token") {
    // The fake must get the token first: the initialiser below moves the string away and leaves
    // its value unspecified.
    drive.accept_bearer(access_token);
    auto data = app.state().state.write();
    data->tokens = GoogleTokens{.access_token = std::move(access_token),
                                .refresh_token = std::move(refresh_token),
                                .expires_in = 3599,
                                .token_type = "Bearer"};
  }

  void sign_in_with_cookies(std::string cookies = "SID=abc; SAPISID=xyz") {
    drive.accept_cookie_session(cookies);
    auto data = app.state().state.write();
    // No access or refresh token is set, so the session rests on the cookies alone.
    data->tokens = GoogleTokens{.token_type = "Cookie", .cookies = std::move(cookies)};
  }

  [[nodiscard]] std::vector<InspectProgress> progress_events() const {
    std::vector<InspectProgress> out;
    for (const auto& event : app.events()) {
      if (event.name != "inspect-progress")
        continue;
      // Parsing, at() and get() throw on malformed text, a missing key or a wrong type, so a bad
      // event fails the test. The values fill InspectProgress by position and must follow its
      // field order.
      const auto json = nlohmann::ordered_json::parse(event.payload);
      out.push_back({json.at("files_found").get<std::uint64_t>(),
                     json.at("folders_scanned").get<std::uint64_t>(),
                     json.at("current_folder").get<std::string>(),
                     json.at("total_bytes").get<std::uint64_t>()});
    }
    return out;
  }

  [[nodiscard]] std::vector<std::string> progress_messages() const {
    std::vector<std::string> out;
    for (const auto& p : progress_events())
      out.push_back(p.current_folder);
    return out;
  }

  [[nodiscard]] CommandResult invoke(std::string_view name, const nlohmann::json& args) {
    return invoke_command(app.handle(), name, args.dump());
  }

  TestApp app;
  fake::FakeDrive drive;
};

}  // namespace vantoria::testing
