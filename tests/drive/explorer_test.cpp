/*
 * Runs the explorer's list, create and trash commands through invoke and compares both the JSON
 * they return and the exact requests the fake Drive recorded. A test signs in, seeds items
 * straight into the fake, which records no request, and then invokes. Listing a subfolder sends a
 * name lookup and then the listing itself, so request indexes depend on that order, and tests
 * clear the log before counting again. Forced statuses and routes replace the fake's own answers
 * where a refusal or an odd body is needed.
 */
#include "drive/explorer_listing.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "drive/drive_fixture.h"
#include "net/url_encoding.h"

namespace vantoria::testing {
namespace {

using fake::FakeDrive;
using nlohmann::json;

constexpr std::string_view kExpired = "Your Google session has expired. Please log in again.";
// The fixed tail of a listing query. Its commas and parentheses go out as they are, while the q
// value before it is form encoded.
constexpr std::string_view kListFields =
    "&fields=nextPageToken,files(id,name,mimeType,size,modifiedTime,webViewLink,iconLink)"
    "&orderBy=folder,name&pageSize=100";

class ExplorerTest : public DriveTest {
 protected:
  // EXPECT_TRUE does not stop the test, so a failed command returns a null json here, and the
  // caller's next at() throws.
  json list(json args = json::object()) {
    auto result = invoke("list_drive_explorer", args);
    EXPECT_TRUE(result) << result.error();
    return result ? json::parse(*result) : json();
  }
  // Keeps the listing's order, so comparing the result also checks the sorting.
  std::vector<std::string> names(const json& listing) {
    std::vector<std::string> out;
    for (const auto& item : listing.at("items"))
      out.push_back(item.at("name").get<std::string>());
    return out;
  }
};

TEST_F(ExplorerTest, SignedOutEveryCommandNeedsALogin) {
  EXPECT_EQ(invoke("list_drive_explorer", json::object()).error(),
            "Google Drive login is required");
  EXPECT_EQ(invoke("create_drive_explorer_folder", {{"folderName", "x"}}).error(),
            "Google Drive login is required");
  EXPECT_EQ(invoke("trash_drive_explorer_item", {{"itemId", "x"}}).error(),
            "Google Drive login is required");
  // The login check comes before any traffic, so neither API host sees a request.
  EXPECT_EQ(drive.api().request_count() + drive.web_api().request_count(), 0u);
}

TEST_F(ExplorerTest, TheRootFoldersFirstThenByName) {
  sign_in_with_token();
  drive.add_file(FakeDrive::kRoot, "b.txt", "12345", "text/plain");
  const auto folder = drive.add_folder(FakeDrive::kRoot, "Zed");
  drive.add_file(FakeDrive::kRoot, "a.txt", "1", "text/plain");
  drive.add_item({.name = "gone", .mime_type = "x", .parent = "root", .trashed = true});

  // Null arguments count as absent: a null folderId lists the root and a null pageToken asks for
  // the first page.
  const auto raw = invoke("list_drive_explorer", {{"folderId", nullptr}, {"pageToken", nullptr}});
  ASSERT_TRUE(raw) << raw.error();
  const auto listing = json::parse(*raw);
  EXPECT_EQ(listing.at("current_folder_id"), "root");
  EXPECT_EQ(listing.at("current_folder_name"), "My Drive");
  // "Zed" comes first because folders sort ahead of files, whatever their names. The trashed item
  // is filtered out by the query.
  EXPECT_EQ(names(listing), (std::vector<std::string>{"Zed", "a.txt", "b.txt"}));
  EXPECT_EQ(listing.at("next_page_token"), nullptr);
  // ordered_json keeps the keys as they were written, so this also fixes the field order; plain
  // json would sort them.
  EXPECT_EQ(
      nlohmann::ordered_json::parse(*raw)["items"][0].dump(),
      R"({"id":")" + folder +
          R"(","name":"Zed","mime_type":"application/vnd.google-apps.folder","is_folder":true,)"
          R"("size":null,"modified_time":"2026-01-02T03:04:05.000Z","web_view_link":)"
          R"("https://drive.google.com/drive/folders/)" +
          folder +
          R"(","icon_link":"https://drive-thirdparty.googleusercontent.com/16/type/application/vnd.google-apps.folder"})");
  // The size is the content's length, five bytes, given as a number; it is not the content "12345"
  // itself.
  EXPECT_EQ(listing.at("items")[2].at("size"), 5);

  const auto requests = drive.api().requests();
  ASSERT_EQ(requests.size(), 1u);  // no name lookup for the root
  EXPECT_EQ(requests[0].query,
            "q=%27root%27+in+parents+and+trashed+%3D+false" + std::string(kListFields));
}

TEST_F(ExplorerTest, ASubfolderIsNamedByTheDriveOrFolder) {
  sign_in_with_token();
  const auto sub = drive.add_folder(FakeDrive::kRoot, "Photos");
  drive.add_file(sub, "p.jpg", "x");
  const auto listing = list({{"folderId", sub}});
  EXPECT_EQ(listing.at("current_folder_name"), "Photos");
  EXPECT_EQ(names(listing), (std::vector<std::string>{"p.jpg"}));
  // Request 0 is the name lookup, which asks for the name field alone; the listing follows it.
  EXPECT_EQ(drive.api().requests()[0].path, "/drive/v3/files/" + sub);
  EXPECT_EQ(drive.api().requests()[0].query, "fields=name");

  // "Root" and "root " are not the root: their names are looked up (and the Drive refuses them).
  for (const std::string id : {"Root", "root "}) {
    drive.clear_requests();
    EXPECT_TRUE(invoke("list_drive_explorer", {{"folderId", id}})
                    .error()
                    .starts_with("Drive API error: {\"error\":{\"code\":404"));
    // The match with "root" is exact, without trimming or case folding, so the space travels in
    // the path as %20.
    EXPECT_EQ(drive.api().requests().at(0).path, "/drive/v3/files/" + net::percent_encode(id));
  }
  // A refused name lookup names the folder "Folder"; the listing's own answer decides.
  drive.api().route("GET", "^/drive/v3/files/" + sub + "$", fake::Reply::json("{}", 404));
  EXPECT_EQ(list({{"folderId", sub}}).at("current_folder_name"), "Folder");
}

TEST_F(ExplorerTest, HostileTextCannotLeaveItsLiteralOrSegment) {
  sign_in_with_token();
  drive.clear_requests();
  (void)invoke("list_drive_explorer", {{"folderId", R"(x'y\z/?#)"}});
  auto requests = drive.api().requests();
  ASSERT_EQ(requests.size(), 2u);
  // As a path segment the ID is only percent-encoded, which keeps its slash, question mark and
  // hash from splitting the URL.
  EXPECT_EQ(requests[0].path, "/drive/v3/files/x%27y%5Cz%2F%3F%23");
  // In the query the ID is first escaped as a literal, x\'y\\z/?#, and then form encoded, so each
  // added backslash appears as %5C.
  EXPECT_EQ(requests[1].query, "q=%27x%5C%27y%5C%5Cz%2F%3F%23%27+in+parents+and+trashed+%3D+false" +
                                   std::string(kListFields));

  struct Case {
    std::string_view search;
    std::string_view q;
  };
  // The search text is trimmed, escaped and then form encoded. In the last case both apostrophes
  // are escaped, so the words between them stay search text and do not become a second condition.
  const Case cases[] = {
      {"  it's  ", "name+contains+%27it%5C%27s%27+and+trashed+%3D+false"},
      // A trailing backslash would otherwise escape the closing apostrophe.
      {"a\\", "name+contains+%27a%5C%5C%27+and+trashed+%3D+false"},
      {"x' or name contains '",
       "name+contains+%27x%5C%27+or+name+contains+%5C%27%27+and+trashed+%3D+false"},
  };
  for (const auto& c : cases) {
    drive.clear_requests();
    list({{"searchQuery", c.search}});
    EXPECT_EQ(drive.api().requests().at(0).query,
              std::string("q=") + std::string(c.q) + std::string(kListFields));
  }
  // ".." is no Drive ID: no name lookup goes out for it.
  drive.clear_requests();
  (void)invoke("list_drive_explorer", {{"folderId", ".."}});
  // The one request is the listing, where the ID is only a quoted literal.
  EXPECT_EQ(drive.api().request_count(), 1u);
}

TEST_F(ExplorerTest, SearchCoversTheDriveAndKeepsTheShownFolder) {
  sign_in_with_token();
  const auto sub = drive.add_folder(FakeDrive::kRoot, "Work");
  drive.add_file(sub, "Report 2024.pdf", "x");
  drive.add_file(FakeDrive::kRoot, "old report.txt", "x");
  drive.add_file(FakeDrive::kRoot, "notes", "x");
  // With a search, the folder supplies only the ID and name shown. The query has no parent
  // condition, so the match in the root is found too.
  const auto listing = list({{"folderId", sub}, {"searchQuery", "report"}});
  EXPECT_EQ(listing.at("current_folder_id"), sub);
  EXPECT_EQ(listing.at("current_folder_name"), "Work");
  // Names sort without regard to case: "old" precedes "Report", although in byte order a capital R
  // would come first.
  EXPECT_EQ(names(listing), (std::vector<std::string>{"old report.txt", "Report 2024.pdf"}));
  // A blank search trims to nothing and lists the folder instead, here the root, so the file
  // inside "Work" is absent.
  EXPECT_EQ(names(list({{"searchQuery", "   "}})),
            (std::vector<std::string>{"Work", "notes", "old report.txt"}));
}

TEST_F(ExplorerTest, PagesContinueWithTheTokenFormEncoded) {
  sign_in_with_token();
  // Three-digit names make name order equal to creation order, so the second page must start at
  // f100.
  for (int i = 0; i < 150; ++i)
    drive.add_file(FakeDrive::kRoot, fmt::format("f{:03d}", i), "x");
  // An empty token counts as no token, and the first request carries no pageToken at all.
  const auto first = list({{"pageToken", ""}});
  EXPECT_EQ(first.at("items").size(), 100u);
  ASSERT_EQ(first.at("next_page_token"), FakeDrive::page_token_for(100));
  const auto second = list({{"pageToken", first.at("next_page_token")}});
  EXPECT_EQ(second.at("items").size(), 50u);
  EXPECT_EQ(second.at("items")[0].at("name"), "f100");
  const auto requests = drive.api().requests();
  EXPECT_EQ(requests[0].query.find("pageToken"), std::string::npos);
  // The token is pg+100/==. Its plus has to be encoded, since a bare one would be read back as a
  // space.
  EXPECT_TRUE(requests[1].query.ends_with("&pageSize=100&pageToken=pg%2B100%2F%3D%3D"));
}

TEST_F(ExplorerTest, ReadsTheAnswerStrictly) {
  sign_in_with_token();
  struct Case {
    std::string body;
    std::optional<std::string> sizes;  // the listing's sizes, or nullopt for the parse error
  };
  // A size text that is not a valid decimal gives null and keeps the row. A wrong shape fails the
  // whole listing: a missing name, a size or page token given as a number, or a repeated key that
  // the reader uses. An answer without "files" is an empty listing.
  const Case cases[] = {
      {R"({"files":[{"id":"1","name":"a","size":"42"},{"id":"2","name":"b","size":"+007"},)"
       R"({"id":"3","name":"c","size":"18446744073709551615"},{"id":"4","name":"d","size":"18446744073709551616"},)"
       R"({"id":"5","name":"e","size":""},{"id":"6","name":"f","size":"-1"},{"id":"7","name":"g","size":"1e3"},)"
       R"({"id":"8","name":"h","size":null},{"id":"9","name":"i","kind":"x"}]})",
       "[42,7,18446744073709551615,null,null,null,null,null,null]"},
      {R"({})", "[]"},
      {R"({"files":[{"id":"1"}]})", std::nullopt},
      {R"({"files":[{"id":"1","name":"a","size":5}]})", std::nullopt},
      {R"({"files":[{"id":"1","name":"a","name":"b"}]})", std::nullopt},
      {R"({"files":[{"id":"1","name":"a"}],"files":[]})", std::nullopt},
      // Keys the reader does not use may come twice, at any depth.
      {R"({"kind":"drive#fileList","kind":"x","files":[{"id":"1","name":"a","size":"3",)"
       R"("parents":["p"],"parents":["q"],"capabilities":{"canEdit":true,"canEdit":false}}],)"
       R"("incompleteSearch":false,"incompleteSearch":true})",
       "[3]"},
      {R"({"files":[],"nextPageToken":3})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    // Forcing the answer for "root" replaces the body of the root listing, which needs no name
    // lookup beforehand.
    drive.force_api_status("root", 200, c.body);
    const auto result = invoke("list_drive_explorer", json::object());
    if (!c.sizes) {
      EXPECT_EQ(result.error(), "Failed to parse Drive response: error decoding response body")
          << c.body;
      continue;
    }
    ASSERT_TRUE(result) << c.body;
    json sizes = json::array();
    const auto listing = json::parse(*result);
    for (const auto& item : listing.at("items")) {
      sizes.push_back(item.at("size"));
      // No row in these bodies has a mimeType; that reads as an empty type, and so as no folder.
      EXPECT_EQ(item.at("mime_type"), "");
      EXPECT_EQ(item.at("is_folder"), false);
    }
    EXPECT_EQ(sizes.dump(), *c.sizes);
  }
}

TEST_F(ExplorerTest, RefusalsAndTheSessionExpiredRule) {
  sign_in_with_token();
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const std::string permissions = fake::drive_error_body(403, "no", "insufficientPermissions");
  // A 401 means an expired session whatever its body says. With other statuses, even 500, the body
  // decides: the listed authentication phrases give the expired text. Other refusals pass the body
  // on unchanged, so an empty body leaves only the prefix.
  const Case cases[] = {
      {401, "anything", std::string(kExpired)},
      {403, R"({"error":{"errors":[{"reason":"authError"}]}})", std::string(kExpired)},
      {400, "UNAUTHENTICATED", std::string(kExpired)},
      {400, "Request had invalid authentication credentials", std::string(kExpired)},
      {500, "Invalid Credentials", std::string(kExpired)},
      {403, permissions, "Drive API error: " + permissions},
      {500, "", "Drive API error: "},
  };
  for (const auto& c : cases) {
    drive.force_api_status("root", c.status, c.body);
    EXPECT_EQ(invoke("list_drive_explorer", json::object()).error(), c.error) << c.body;
  }
  // The stored token is used as it is: a token the Drive refuses gives the expired text.
  {
    // The inner block ends the write handle's life before the next command runs.
    auto data = app.state().state.write();
    data->tokens->access_token = "stale";
  }
  // This replaces the last forced 500. The command then lists a new subfolder, which has no forced
  // answer, so the fake's own token check decides.
  drive.force_api_status("root", 200, "{}");
  const auto sub = drive.add_folder(FakeDrive::kRoot, "S");
  EXPECT_EQ(invoke("list_drive_explorer", {{"folderId", sub}}).error(), kExpired);
}

TEST_F(ExplorerTest, CookieTokensGoToTheWebClientsApiHost) {
  drive.accept_cookie_session("SID=1");
  {
    auto data = app.state().state.write();
    // The token is of type Bearer and has an access token, yet the stored cookies alone move the
    // traffic to the other host.
    data->tokens = GoogleTokens{.access_token = "tok", .token_type = "Bearer", .cookies = "SID=1"};
  }
  drive.accept_bearer("tok");
  const auto sub = drive.add_folder(FakeDrive::kRoot, "S");
  EXPECT_EQ(list({{"folderId", sub}}).at("current_folder_name"), "S");
  EXPECT_EQ(drive.api().request_count(), 0u);
  // Two requests: the name lookup and the listing both go there.
  EXPECT_EQ(drive.web_api().request_count(), 2u);
}

TEST_F(ExplorerTest, CreatesFoldersWithSortedKeysAndTrimmedParents) {
  sign_in_with_token();
  const auto parent = drive.add_folder(FakeDrive::kRoot, "P");
  struct Case {
    json parent_id;  // null: absent
    std::string body;
  };
  const std::string root_body =
      R"({"mimeType":"application/vnd.google-apps.folder","name":" New \"q\" \\ "})";
  // A blank parent or exactly "root" sends no "parents" key. The comparison with "root" comes
  // before trimming, so " root" is trimmed and sent as an explicit parent. The folder name is
  // never trimmed and keeps its outer spaces.
  const Case cases[] = {
      {nullptr, root_body},
      {"", root_body},
      {"   ", root_body},
      {"root", root_body},
      {" root",
       R"({"mimeType":"application/vnd.google-apps.folder","name":" New \"q\" \\ ","parents":["root"]})"},
      {"  " + parent + "\t",
       R"({"mimeType":"application/vnd.google-apps.folder","name":" New \"q\" \\ ","parents":[")" +
           parent + R"("]})"},
  };
  for (const auto& c : cases) {
    drive.clear_requests();
    json args = {{"folderName", " New \"q\" \\ "}};
    if (!c.parent_id.is_null())
      args["parentId"] = c.parent_id;
    const auto result = invoke("create_drive_explorer_folder", args);
    ASSERT_TRUE(result) << result.error();
    // Creation sends no name lookup, so its POST is the first request.
    const auto request = drive.api().requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/drive/v3/files");
    EXPECT_EQ(request.query, "");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Comparing the raw text fixes the key order as well as the values.
    EXPECT_EQ(request.body, c.body);
    const auto row = json::parse(*result);
    EXPECT_EQ(row.at("name"), " New \"q\" \\ ");
    EXPECT_EQ(row.at("is_folder"), true);
    // The offset is written out as +00:00, unlike the listed times above, which end in Z.
    EXPECT_TRUE(row.at("modified_time").get<std::string>().ends_with("+00:00"));
    EXPECT_EQ(row.at("size"), nullptr);
    EXPECT_EQ(row.at("web_view_link"), nullptr);
    // The returned ID must name an item the fake really holds.
    EXPECT_TRUE(drive.item(row.at("id").get<std::string>()));
  }
  // Of the six folders created, only the last case named this parent.
  EXPECT_EQ(drive.children(parent).size(), 1u);
}

TEST_F(ExplorerTest, CreationAnswersAndRefusals) {
  sign_in_with_token();
  // Each call sends a new request, so it meets whichever route was set last.
  const auto create = [&] { return invoke("create_drive_explorer_folder", {{"folderName", "N"}}); };
  drive.api().route("POST", "^/drive/v3/files$", fake::Reply::json(R"({"id":"X","name":"N"})"));
  const auto row = json::parse(*create());
  EXPECT_EQ(row.at("mime_type"), "");
  // A created row is a folder even when the answer has no mimeType; in a listing the same gap
  // gives false.
  EXPECT_EQ(row.at("is_folder"), true);
  drive.api().route("POST", "^/drive/v3/files$",
                    fake::Reply::json(R"({"kind":"drive#file","id":"X","kind":"k","name":"N"})"));
  // The repeated "kind" is harmless because that key is not used.
  EXPECT_EQ(json::parse(*create()).at("id"), "X");
  // A missing id and a repeated id are both refused, as the reader uses that key.
  for (const char* refused : {R"({"name":"N"})", R"({"id":"X","name":"N","id":"Y"})"}) {
    drive.api().route("POST", "^/drive/v3/files$", fake::Reply::json(refused));
    EXPECT_EQ(create().error(), "Failed to parse created folder: error decoding response body")
        << refused;
  }
  drive.api().route("POST", "^/drive/v3/files$",
                    fake::Reply::json(R"({"error":"authError"})", 403));
  // Creation follows the same expired-session rule as listing: the phrase in a 403 body is enough,
  // and so is a bare 401.
  EXPECT_EQ(create().error(), kExpired);
  drive.api().route("POST", "^/drive/v3/files$", fake::Reply::json("quota", 403));
  // Other refusals carry a prefix of their own, different from the listing's "Drive API error: ".
  EXPECT_EQ(create().error(), "Google Drive error: quota");
  drive.api().route("POST", "^/drive/v3/files$", fake::Reply::json("", 401));
  EXPECT_EQ(create().error(), kExpired);
}

TEST_F(ExplorerTest, TrashesIntoTheDrivesTrash) {
  sign_in_with_token();
  const auto id = drive.add_file(FakeDrive::kRoot, "old.txt", "x");
  // Success has no result to return, so the command answers with the JSON text null.
  EXPECT_EQ(invoke("trash_drive_explorer_item", {{"itemId", id}}), "null");
  // The item is still in the fake with its flag set: trashing is an update, not a deletion.
  EXPECT_TRUE(drive.item(id)->trashed);
  const auto request = drive.api().requests().at(0);
  EXPECT_EQ(request.method, "PATCH");
  EXPECT_EQ(request.path, "/drive/v3/files/" + id);
  EXPECT_EQ(request.body, R"({"trashed":true})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");

  const auto missing = invoke("trash_drive_explorer_item", {{"itemId", "a b/c"}});
  // The space and the slash are percent-encoded, so the ID stays a single path segment.
  EXPECT_EQ(drive.api().requests().at(1).path, "/drive/v3/files/a%20b%2Fc");
  EXPECT_TRUE(missing.error().starts_with("Drive error trashing file: {\"error\":{\"code\":404"))
      << missing.error();
  EXPECT_TRUE(missing.error().find("notFound") != std::string::npos);

  drive.force_api_status(id, 403, R"({"reason":"authError"})");
  EXPECT_EQ(invoke("trash_drive_explorer_item", {{"itemId", id}}).error(), kExpired);
  // A 204 with an empty body is a success, so the command does not need JSON in the answer.
  drive.force_api_status(id, 204, "");
  EXPECT_EQ(invoke("trash_drive_explorer_item", {{"itemId", id}}), "null");

  // "." and ".." would name the collection itself: refused without a request.
  drive.clear_requests();
  // The empty ID is refused along with the dots, since it too would leave the path at the
  // collection.
  for (const auto bad : {".", "..", ""})
    EXPECT_TRUE(invoke("trash_drive_explorer_item", {{"itemId", bad}})
                    .error()
                    .starts_with("Failed to trash item: "));
  EXPECT_EQ(drive.api().request_count(), 0u);
}

}  // namespace
}  // namespace vantoria::testing
