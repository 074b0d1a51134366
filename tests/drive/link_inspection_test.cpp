/*
 * Tests the inspect_drive_link command from the pasted link to its JSON answer. The command takes
 * an ID from the link, looks up the metadata and, for a folder, crawls it and adds up the sizes.
 * When the Drive answers 401 to a session with a refresh token, the token is renewed once, put in
 * the state, saved to the state file, and the lookup repeated. The token endpoint is a separate
 * fake server, so refreshes can be counted apart from Drive requests. Sign-in and token route must
 * be set up before the link is inspected.
 */
#include "drive/link_inspection.h"

#include "drive/drive_fixture.h"

#include <filesystem>

#include "support/temp_folder.h"

namespace vantoria::testing {
namespace {

using fake::FakeDrive;
using fake::Reply;

class LinkInspectionTest : public DriveTest {
 protected:
  // Members are constructed before this body runs, so token_server already has its address
  // although it is declared last.
  LinkInspectionTest() { app.state().endpoints.oauth_token = token_server.url() + "/token"; }

  // A successful result is the command's JSON as text. Tests that compare it directly therefore
  // fix the order of the keys as well.
  CommandResult inspect(std::string_view link) {
    return invoke("inspect_drive_link", {{"link", link}});
  }

  // The token endpoint hands out `fresh`, which the Drive accepts from then on.
  void refresh_gives(const std::string& fresh, bool drive_accepts = true) {
    // Without this step the token server still hands out the token, but the Drive refuses it: the
    // case of a refresh that does not help.
    if (drive_accepts)
      drive.accept_bearer(fresh);
    // The answer holds no refresh token, so the one in the state has to survive the refresh.
    token_server.route("POST", "^/token$",
                       Reply::json(R"({"access_token":")" + fresh +
                                   R"(","expires_in":3600,"token_type":"Bearer"})"));
  }

  // Signed in with a token the Drive no longer accepts.
  void sign_in_expired() {
    // The lifetime of 3599 seconds does not mark the token as expired. What makes it so is that
    // the fake Drive was never told to accept it, so the refresh starts from the Drive's refusal.
    auto data = app.state().state.write();
    data->tokens = GoogleTokens{.access_token = "expired",
                                .refresh_token = "1//refresh",
                                .expires_in = 3599,
                                .token_type = "Bearer"};
  }

  fake::FakeServer token_server;
};

TEST_F(LinkInspectionTest, ALinkWithoutAnIdSendsNothing) {
  // In the third link the ID's segment is empty, and the "ABC" behind it must not be taken in its
  // place. Bare IDs are accepted in the tests below, so "short" is not refused merely for lacking
  // a URL. ".." must not pass as an ID, since it would change the request's path.
  for (const auto link : {"", "  \n", "https://drive.google.com/drive/folders//ABC", "short",
                          "https://drive.google.com/file/d/../view"}) {
    EXPECT_EQ(inspect(link).error(),
              "Could not parse a valid Google Drive file or folder ID from the link");
  }
  // The link is parsed before the first progress message, so a bad one leaves no event either.
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(drive.api().request_count(), 0u);
  // Without the argument the command fails too, and its error has to name "link".
  EXPECT_EQ(invoke("inspect_drive_link", nlohmann::json::object()).error().find("link") !=
                std::string::npos,
            true);
}

TEST_F(LinkInspectionTest, AFile) {
  sign_in_with_token();
  // The metadata keeps the name CON while local_name becomes "_CON". The answer is compared from
  // both ends, which leaves out the checksum between them.
  const auto id = drive.add_file(FakeDrive::kRoot, "CON", "hello", "text/plain");
  const auto result = inspect("https://drive.google.com/file/d/" + id + "/view?usp=sharing");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->starts_with(R"({"is_folder":false,"metadata":{"id":")" + id +
                                  R"(","name":"CON","size":"5","mimeType":"text/plain",)"))
      << *result;
  EXPECT_TRUE(
      result->ends_with(R"("},"local_name":"_CON","folder_items":[],"total_folder_size":0})"))
      << *result;
  // A file needs no crawl, so the connecting message is the only event.
  EXPECT_EQ(progress_events(),
            (std::vector<InspectProgress>{{0, 1, "Connecting to Google Drive API...", 0}}));
}

TEST_F(LinkInspectionTest, AFolderWithItsWholeProgress) {
  sign_in_with_token();
  const auto root = drive.add_folder(FakeDrive::kRoot, "Trip");
  const auto sub = drive.add_folder(root, "Day 1");
  const auto a = drive.add_file(root, "a.txt", "aaaa", "text/plain");
  const auto b = drive.add_file(sub, "b.txt", "bb", "text/plain");

  // The whole answer is compared, since its key styles differ: mimeType and a null size in the
  // metadata, but mime_type and a numeric size in folder_items. The total is 4 + 2 = 6.
  const auto result = inspect("https://drive.google.com/drive/folders/" + root + "?usp=sharing");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(
      *result,
      R"({"is_folder":true,"metadata":{"id":")" + root +
          R"(","name":"Trip","size":null,"mimeType":"application/vnd.google-apps.folder",)"
          R"("md5Checksum":null},"local_name":"Trip","folder_items":[{"id":")" +
          a +
          R"(","name":"a.txt","mime_type":"text/plain","size":4,"relative_path":"a.txt"},)"
          R"({"id":")" +
          b +
          R"(","name":"b.txt","mime_type":"text/plain","size":2,"relative_path":"Day 1/b.txt"}],)"
          R"("total_folder_size":6})");
  // The scan message comes twice: once from the command after the metadata lookup, and once from
  // the crawl, which also sends it when called on its own.
  EXPECT_EQ(progress_messages(), (std::vector<std::string>{
                                     "Connecting to Google Drive API...",
                                     "Scanning package 'Trip'...",
                                     "Scanning package 'Trip'...",
                                     "Reading folder ''...",
                                     "Discovered subfolder 'Day 1'...",
                                     "Found 1 files so far in ''...",
                                     "Reading folder 'Day 1'...",
                                     "Found 2 files so far in 'Day 1'...",
                                     "Discovered 2 files in 2 folder(s)",
                                 }));
  ASSERT_FALSE(app.events().empty());
  // The delimiter "j" is needed because the text contains a parenthesis followed by a quote, after
  // "folder(s", which would end a plain raw string.
  EXPECT_EQ(
      app.events().back().payload,
      R"j({"files_found":2,"folders_scanned":2,"current_folder":"Discovered 2 files in 2 folder(s)","total_bytes":6})j");
}

TEST_F(LinkInspectionTest, SizesFromOutsideSaturate) {
  sign_in_with_token();
  const auto root = drive.add_folder(FakeDrive::kRoot, "Huge");
  // The forced answer stands for the metadata too: give it a folder's.
  drive.force_api_status(
      root, 200,
      R"({"id":"R","name":"Huge","mimeType":"application/vnd.google-apps.folder",)"
      R"("files":[{"id":"1","name":"a","size":"18446744073709551615"},)"
      R"({"id":"2","name":"b","size":"18446744073709551615"}]})");
  // Each size is 2^64 - 1. A plain sum would wrap round to 2^64 - 2; the total has to stop at the
  // maximum, in the answer and in the progress events alike.
  const auto result = inspect(root);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->ends_with(R"("total_folder_size":18446744073709551615})")) << *result;
  EXPECT_EQ(progress_events().back().total_bytes, UINT64_MAX);
}

TEST_F(LinkInspectionTest, SignedOutPublicItemsResolveAndPrivateOnesGiveTheCodes) {
  const auto folder = drive.add_folder(FakeDrive::kRoot, "Pub");
  drive.add_sized_file(folder, "p.png", 10, "image/png");
  drive.share_by_link(folder);
  const auto secret = drive.add_file(FakeDrive::kRoot, "secret", "s");

  // Signed out, both steps rely on the public pages: the metadata that shows a folder, and the
  // crawl that finds p.png.
  const auto result = inspect(folder);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->find(R"("relative_path":"p.png"}],"total_folder_size":10})") !=
              std::string::npos)
      << *result;
  for (const int status : {401, 403, 404}) {
    drive.set_anonymous_status(status);
    EXPECT_EQ(inspect(secret).error(), status == 401   ? "UNAUTHORIZED_OR_EXPIRED_TOKEN"
                                       : status == 403 ? "ACCESS_DENIED_OR_RATE_LIMITED"
                                                       : "NOT_FOUND_OR_PRIVATE");
  }
  EXPECT_EQ(token_server.request_count(), 0u);  // no refresh token, no refresh
}

TEST_F(LinkInspectionTest, AnOverLongNameGivesALocalNameTheFileSystemTakes) {
  sign_in_with_token();
  const std::string stem(300, 'n');
  const auto folder = drive.add_folder(FakeDrive::kRoot, stem);
  const auto file = drive.add_file(FakeDrive::kRoot, stem + ".pdf", "x", "application/pdf");
  TempFolder local;
  // The limit is 255 characters. The folder's name is simply cut; the file's keeps its extension,
  // so the stem shrinks to 251 and ".pdf" makes up the other 4. Creating a directory under each
  // name shows that the file system really takes it.
  for (const auto& [id, expected] : {std::pair{folder, std::string(255, 'n')},
                                     std::pair{file, std::string(251, 'n') + ".pdf"}}) {
    const auto result = inspect(id);
    ASSERT_TRUE(result) << result.error();
    const auto local_name = nlohmann::json::parse(*result)["local_name"].get<std::string>();
    EXPECT_EQ(local_name, expected);
    EXPECT_TRUE(std::filesystem::create_directory(local.path() / local_name));
  }
}

// Signed out, a private file's download link is answered with a sign-in page: that page is not the
// file, so the API's refusal decides; an HTML file sent as an attachment still is one.
TEST_F(LinkInspectionTest, SignedOutAProbeAnsweredWithAWebPageIdentifiesNothing) {
  struct Case {
    const char* name;
    std::string content_type;
    bool attachment;
    bool identified;
  };
  // Only the pair of an HTML type and no attachment header means a web page instead of the file.
  // The type is compared letter for letter, so "Text/HTML" counts as a file's type.
  const Case cases[] = {
      {"sign-in page", "text/html; charset=utf-8", false, false},
      {"bare html type", "text/html", false, false},
      {"html sent as a file", "text/html; charset=utf-8", true, true},
      {"type in other letter case", "Text/HTML", false, true},
      {"not html", "application/pdf", false, true},
  };
  const auto secret = drive.add_file(FakeDrive::kRoot, "secret", "s");
  // With the API's status fixed at 404, a case that identifies nothing must end in
  // NOT_FOUND_OR_PRIVATE.
  drive.set_anonymous_status(404);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault replaces only the next answer from the content host, which is this case's probe,
    // so each round sets its own.
    drive.content().fault_next(1, [&](Reply& reply) {
      reply = Reply::text("<html><body>Sign in to continue</body></html>", 200, c.content_type);
      if (c.attachment)
        reply.headers.push_back({"Content-Disposition", "attachment; filename=\"page.html\""});
    });
    const auto result = inspect(secret);
    if (c.identified) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_NE(result->find(R"("mimeType":")" + c.content_type + "\""), std::string::npos)
          << *result;
    } else {
      // Calling error() on a successful result is undefined behaviour, so the value is compared in
      // that case and appears in the failure message.
      EXPECT_EQ(result ? *result : result.error(), "NOT_FOUND_OR_PRIVATE");
    }
  }
}

TEST_F(LinkInspectionTest, ACookieSessionIsNeverRefreshed) {
  sign_in_with_cookies();
  const auto secret = drive.add_file(FakeDrive::kRoot, "secret", "s");
  // The same status starts a refresh for a session with a refresh token; here it is the final
  // answer.
  drive.force_api_status(secret, 401, "");
  EXPECT_EQ(inspect(secret).error(), "UNAUTHORIZED_OR_EXPIRED_TOKEN");
  EXPECT_EQ(token_server.request_count(), 0u);
}

TEST_F(LinkInspectionTest, RefreshesOnceStoresSavesAndRetries) {
  sign_in_expired();
  refresh_gives("fresh-token");
  const auto id = drive.add_file(FakeDrive::kRoot, "private.txt", "abc", "text/plain");

  const auto result = inspect(id);
  ASSERT_TRUE(result) << result.error();
  // The order shows the flow: the stored token is tried first, and only its refusal brings the
  // refresh and the second lookup.
  const auto api = drive.api().requests();
  ASSERT_EQ(api.size(), 2u);
  EXPECT_EQ(api[0].header("Authorization"), "Bearer expired");
  EXPECT_EQ(api[1].header("Authorization"), "Bearer fresh-token");
  const auto refresh = token_server.requests();
  ASSERT_EQ(refresh.size(), 1u);
  // The refresh token travels in a form body, so each "/" in "1//refresh" arrives as %2F.
  EXPECT_TRUE(refresh[0].body.find("refresh_token=1%2F%2Frefresh") != std::string::npos)
      << refresh[0].body;
  {
    auto data = app.state().state.read();
    ASSERT_TRUE(data->tokens);
    EXPECT_EQ(data->tokens->access_token, "fresh-token");
    EXPECT_EQ(data->tokens->refresh_token, "1//refresh");  // kept when the answer has none
    // sign_in_expired sets no expiry time, so the refresh has to supply it.
    EXPECT_TRUE(data->token_expiry);
  }
  EXPECT_TRUE(std::filesystem::exists(app.state_file()));
  // A state loaded anew must hold the new token: the file is not just present but complete enough
  // to read back.
  auto reloaded = app.reloaded();
  EXPECT_EQ(reloaded->state.read()->tokens->access_token, "fresh-token");
}

TEST_F(LinkInspectionTest, ASecondAuthorizationFailureIsTheAnswer) {
  sign_in_expired();
  // The second refusal must not start another refresh, or the command could go round without end.
  // Two lookups and one refresh are the limit.
  refresh_gives("also-refused", /*drive_accepts=*/false);
  const auto id = drive.add_file(FakeDrive::kRoot, "private.txt", "abc");
  EXPECT_EQ(inspect(id).error(), "UNAUTHORIZED_OR_EXPIRED_TOKEN");
  EXPECT_EQ(drive.api().request_count(), 2u);
  EXPECT_EQ(token_server.request_count(), 1u);
  // The new token is stored before the retry and stays there even though the Drive refused it.
  EXPECT_EQ(app.state().state.read()->tokens->access_token, "also-refused");
}

TEST_F(LinkInspectionTest, ASignOutDuringTheRefreshWins) {
  sign_in_expired();
  const auto id = drive.add_file(FakeDrive::kRoot, "private.txt", "abc");
  // The Drive would accept the new token, so a second lookup would succeed. The error below
  // therefore shows that none was made.
  drive.accept_bearer("fresh-token");
  // The sign-out runs while the command waits for this answer. That works only because the command
  // holds no lock on the state during the request; otherwise the sign-out would wait for the
  // command and the command for it.
  token_server.route("POST", "^/token$", [this](const fake::RecordedRequest&) {
    EXPECT_TRUE(invoke_command(app.handle(), "logout_google", "{}"));
    // Removed after the sign-out, so a file found at the end could only have been written by the
    // refresh.
    std::filesystem::remove(app.state_file());
    return Reply::json(R"({"access_token":"fresh-token","expires_in":3600})");
  });
  EXPECT_EQ(inspect(id).error(), "UNAUTHORIZED_OR_EXPIRED_TOKEN");
  EXPECT_FALSE(app.state().state.read()->tokens);
  EXPECT_FALSE(std::filesystem::exists(app.state_file()));  // nothing saved after the sign-out
  EXPECT_EQ(drive.api().request_count(), 1u);               // and no second lookup
}

TEST_F(LinkInspectionTest, AFailedRefreshOrSaveIsTheAnswer) {
  sign_in_expired();
  // The token endpoint's own error is not passed on: the caller gets the code of the Drive's
  // refusal.
  token_server.route("POST", "^/token$", Reply::json(R"({"error":"invalid_grant"})", 400));
  const auto id = drive.add_file(FakeDrive::kRoot, "private.txt", "abc");
  EXPECT_EQ(inspect(id).error(), "UNAUTHORIZED_OR_EXPIRED_TOKEN");

  // This route takes the place of the failing one above. The failed refresh left the old token in
  // the state, so the second inspection is refused and refreshes again.
  refresh_gives("fresh-token");
  // The parent folders do not exist, so writing the state file fails.
  app.state().state_file_path = [this]() -> std::optional<std::filesystem::path> {
    return app.folder() / "missing" / "deeper" / "state.json";
  };
  const auto result = inspect(id);
  ASSERT_FALSE(result);
  // The save's own error is returned. Its text depends on the system, so the test only rules out
  // the refusal code.
  EXPECT_NE(result.error(), "UNAUTHORIZED_OR_EXPIRED_TOKEN");
  // Each of the two inspections made one lookup.
  EXPECT_EQ(drive.api().request_count(), 2u);  // the save failed before any retry
  // The state in memory is updated before the save, so the new token remains usable although the
  // file could not be written.
  EXPECT_EQ(app.state().state.read()->tokens->access_token, "fresh-token");
}

}  // namespace
}  // namespace vantoria::testing
