#pragma once
// A signed-out app pointed at one fake Drive, a local folder to upload from, and readers of what
// the Drive received from the upload side's folder routines.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "net/http_client.h"
#include "support/fake_drive.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace vantoria::testing {

inline constexpr std::string_view kUploadToken = "ya29.upload-token";
inline constexpr std::string_view kUploadEmail = "uploader@example.com";

// One request of the folder routines, as Drive saw it: "GET <q>" for a search (its decoded
// expression) or "POST <body>" for a creation.
struct FolderRequest {
  std::string method;
  std::string detail;
  bool operator==(const FolderRequest&) const = default;
};

inline void PrintTo(const FolderRequest& r, std::ostream* os) {
  *os << r.method << " " << r.detail;
}

// The stored records as the window gets them: each is checked to keep, in the state file only,
// what its path led to when it was queued, which is then left out.
inline std::vector<UploadTask> as_the_window_gets(std::vector<UploadTask> stored) {
  for (auto& task : stored) {
    EXPECT_EQ(task.queued_file,
              (QueuedFile{std::filesystem::canonical(task.file_path).string(), ::geteuid()}))
        << task.file_path;
    task.queued_file.reset();
  }
  return stored;
}

class UploadTest : public ::testing::Test {
 protected:
  UploadTest() {
    app.state().http = *net::HttpClient::create();
    drive.point(app.state());
  }

  // A fresh token without a refresh token: no refresh request is ever made.
  void sign_in() {
    drive.accept_bearer(std::string(kUploadToken));
    auto data = app.state().state.write();
    data->tokens = GoogleTokens{.access_token = std::string(kUploadToken), .token_type = "Bearer"};
    data->user = GoogleUser{.email = std::string(kUploadEmail), .name = "Uploader"};
  }

  [[nodiscard]] CommandResult invoke(std::string_view name, const nlohmann::json& args) {
    return invoke_command(app.handle(), name, args.dump());
  }

  [[nodiscard]] std::vector<FolderRequest> folder_requests() {
    std::vector<FolderRequest> out;
    for (const auto& r : drive.api().requests()) {
      if (r.method == "GET")
        out.push_back({"GET", r.query_param("q").value_or("")});
      else
        out.push_back({r.method, r.body});
    }
    return out;
  }

  // The folders below `parent` in the fake Drive, by name.
  [[nodiscard]] std::vector<std::string> folder_names(std::string_view parent) const {
    std::vector<std::string> names;
    for (const auto& item : drive.children(parent)) {
      if (item.is_folder())
        names.push_back(item.name);
    }
    return names;
  }

  // The id of the one folder called `name` below `parent`; fails the test when there is not
  // exactly one.
  [[nodiscard]] std::string folder_id(std::string_view parent, std::string_view name) const {
    std::vector<std::string> ids;
    for (const auto& item : drive.children(parent)) {
      if (item.is_folder() && item.name == name)
        ids.push_back(item.id);
    }
    EXPECT_EQ(ids.size(), 1u) << name << " under " << parent;
    return ids.empty() ? std::string() : ids.front();
  }

  [[nodiscard]] std::filesystem::path local(const std::string& relative) const {
    return files.path() / relative;
  }
  void put(const std::string& relative, std::string_view bytes = "x") const {
    std::filesystem::create_directories(local(relative).parent_path());
    write_file(local(relative), bytes);
  }

  TestApp app;
  fake::FakeDrive drive;
  TempFolder files;
};

// The decoded search expression of a folder lookup, as the upload side writes it.
[[nodiscard]] inline std::string folder_search(std::string_view escaped_name,
                                               std::string_view parent) {
  return "name='" + std::string(escaped_name) + "' and '" + std::string(parent) +
         "' in parents and mimeType='application/vnd.google-apps.folder' and trashed=false";
}

[[nodiscard]] inline std::string folder_creation(std::string_view name_json,
                                                 std::optional<std::string_view> parent) {
  std::string body =
      R"({"mimeType":"application/vnd.google-apps.folder","name":)" + std::string(name_json);
  if (parent)
    body += R"(,"parents":[")" + std::string(*parent) + "\"]";
  return body + "}";
}

}  // namespace vantoria::testing
