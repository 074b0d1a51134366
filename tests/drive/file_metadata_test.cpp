/*
 * Tests the lookup of one Drive item's metadata against a fake Drive whose hosts (API, web pages,
 * content, web client's API) each record their requests. The tests prepare the sign-in state and
 * the fake's answers, call fetch, and compare the document or error text as well as which hosts
 * were asked. When the API refuses a signed-out lookup with 401, 403 or 404, the public folder
 * page is tried, then a probe of the file's content. If neither identifies the item, the code for
 * the API's status is the answer.
 */
#include "drive/file_metadata.h"

#include "drive/drive_fixture.h"

namespace vantoria::testing {
namespace {

using fake::DriveItem;
using fake::FakeDrive;

class FileMetadataTest : public DriveTest {
 protected:
  // The tokens are copied and the read access ends with the inner block, so the state is not held
  // while requests run. The lookup gets a pointer to the local copy, or null when signed out.
  std::expected<DriveFileMetadata, std::string> fetch(std::string_view id) {
    std::optional<GoogleTokens> tokens;
    {
      auto data = app.state().state.read();
      tokens = data->tokens;
    }
    return fetch_file_metadata(app.state(), id, tokens ? &*tokens : nullptr);
  }
};

TEST_F(FileMetadataTest, AsksTheApiForFiveFieldsWithTheBearerToken) {
  sign_in_with_token();
  const auto id = drive.add_sized_file(FakeDrive::kRoot, "big.bin", 1048576);
  // The answer's ID "X" differs from the requested one, so the comparison below shows that the
  // values come from the body and not from the request.
  drive.force_api_status(id, 200,
                         R"({"kind":"drive#file","id":"X","name":"big.bin","size":"1048576"})");

  const auto metadata = fetch(id);
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ(*metadata, (DriveFileMetadata{.id = "X", .name = "big.bin", .size = "1048576"}));
  const auto requests = drive.api().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/drive/v3/files/" + id);
  // Compared as one raw string, so the order of the parameters and the unencoded commas are fixed
  // too.
  EXPECT_EQ(requests[0].query, "fields=id,name,size,mimeType,md5Checksum&supportsAllDrives=true");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kAccessToken));
  EXPECT_EQ(drive.web().request_count() + drive.content().request_count(), 0u);
}

TEST_F(FileMetadataTest, AnswersThatAreNoMetadataDocument) {
  sign_in_with_token();
  // In order: the name is missing, the size is a number instead of a string, a key occurs twice,
  // the text is no JSON, and the top level is an array. They share one error message.
  for (const std::string body : {R"({"id":"X"})", R"({"id":"X","name":"n","size":5})",
                                 R"({"id":"X","name":"n","name":"m"})", "not json", "[]"}) {
    drive.force_api_status("ID1", 200, body);
    EXPECT_EQ(fetch("ID1").error(), "Failed to parse file metadata: error decoding response body")
        << body;
  }
  // A null size counts as absent, and a key the lookup does not know is skipped.
  drive.force_api_status("ID1", 200, R"({"id":"X","name":"n","size":null,"extra":[1]})");
  EXPECT_EQ(fetch("ID1"), (DriveFileMetadata{.id = "X", .name = "n"}));
}

TEST_F(FileMetadataTest, OtherStatusesNameStatusReasonAndBody) {
  sign_in_with_token();
  drive.force_api_status("ID1", 500, "oops");
  EXPECT_EQ(fetch("ID1").error(),
            "Google Drive API returned status 500 Internal Server Error: oops");
  // 429 is not among the refusals 401, 403 and 404, so it is reported with its body and the public
  // pages stay unasked.
  drive.force_api_status("ID1", 429, "slow down");
  EXPECT_EQ(fetch("ID1").error(),
            "Google Drive API returned status 429 Too Many Requests: slow down");
  // 599 has no registered reason phrase, and the empty body leaves the message ending in a colon
  // and a space.
  drive.force_api_status("ID1", 599, "");
  EXPECT_EQ(fetch("ID1").error(), "Google Drive API returned status 599 <unknown status code>: ");
  EXPECT_EQ(drive.web().request_count() + drive.content().request_count(), 0u);
}

// Signed out: the API refuses, the public pages decide, and without them the API's status does.
TEST_F(FileMetadataTest, PublicFallbackMatrix) {
  const auto public_folder = drive.add_folder(FakeDrive::kRoot, "Holiday & Photos");
  drive.share_by_link(public_folder);
  // The body is 13 bytes long, which is the size expected below. The accented letters here and the
  // "&" in the folder's name must come back unchanged.
  const auto public_file =
      drive.add_file(FakeDrive::kRoot, "r\u00e9sum\u00e9.pdf", "%PDF-1.7 body", "application/pdf");
  drive.share_by_link(public_file);
  const auto private_file = drive.add_file(FakeDrive::kRoot, "secret.txt", "s");

  const DriveFileMetadata folder_answer{.id = public_folder,
                                        .name = "Holiday & Photos",
                                        .mime_type = "application/vnd.google-apps.folder"};
  const DriveFileMetadata file_answer{.id = public_file,
                                      .name = "r\u00e9sum\u00e9.pdf",
                                      .size = "13",
                                      .mime_type = "application/pdf"};
  for (const int status : {401, 403, 404}) {
    drive.set_anonymous_status(status);
    EXPECT_EQ(fetch(public_folder), folder_answer) << status;
    EXPECT_EQ(fetch(public_file), file_answer) << status;
    EXPECT_EQ(fetch(private_file).error(), *refusal_code(status)) << status;
  }
  EXPECT_EQ(*refusal_code(401), "UNAUTHORIZED_OR_EXPIRED_TOKEN");
  EXPECT_EQ(*refusal_code(403), "ACCESS_DENIED_OR_RATE_LIMITED");
  EXPECT_EQ(*refusal_code(404), "NOT_FOUND_OR_PRIVATE");

  // The public requests carry the browser identity and no credentials; the probe asks for a byte.
  for (const auto& r : drive.web().requests()) {
    EXPECT_EQ(r.header("Authorization"), std::nullopt);
    EXPECT_EQ(r.header("Cookie"), std::nullopt);
    EXPECT_TRUE(r.header("User-Agent")->starts_with("Mozilla/5.0 (Windows NT 10.0; Win64; x64)"));
  }
  // The public folder was settled by its page, so the first probe belongs to the public file.
  const auto probes = drive.content().requests();
  ASSERT_FALSE(probes.empty());
  EXPECT_EQ(probes[0].header("Range"), "bytes=0-0");
  EXPECT_EQ(probes[0].query, "id=" + public_file + "&export=download&confirm=t");
}

TEST_F(FileMetadataTest, AFolderPageWithoutMarkersFallsThroughToTheProbe) {
  const auto id =
      drive.add_file(FakeDrive::kRoot, "page.html", "<html>", "text/html; charset=utf-8");
  drive.share_by_link(id);
  // The page answers 200 but holds no folder data: the status alone must not make the item a
  // folder.
  drive.override_public_page(fake::PublicPage::folder_page, id,
                             fake::Reply::text("<html>no folder data</html>", 200, "text/html"));
  const auto metadata = fetch(id);
  ASSERT_TRUE(metadata);
  // The type is kept whole, with its charset parameter.
  EXPECT_EQ(metadata->mime_type, "text/html; charset=utf-8");
  EXPECT_EQ(drive.content().request_count(), 1u);
}

TEST_F(FileMetadataTest, ACookieSessionAsksTheWebClientsApiHost) {
  sign_in_with_cookies();
  const auto id = drive.add_file(FakeDrive::kRoot, "c.txt", "abc", "text/plain");
  const auto metadata = fetch(id);
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ(metadata->size, "3");
  // The regular API host is not even tried first: the one request goes to the web client's API
  // host.
  EXPECT_EQ(drive.api().request_count(), 0u);
  ASSERT_EQ(drive.web_api().request_count(), 1u);
  EXPECT_EQ(drive.web_api().requests()[0].header("Cookie"), "SID=abc; SAPISID=xyz");
}

// An ID from a pasted link can hold anything but "/" and "?": it stays inside its one segment.
TEST_F(FileMetadataTest, AHostileIdStaysOneSegmentOrValue) {
  // Unencoded, "#" would cut the URL short and "&" would start a new parameter. Signed out and
  // with an unknown ID, the lookup runs through all its stages, so the encoding can be checked in
  // the API path, the page path and the probe's query.
  const std::string id = R"(a b#%&\'+=x)";
  const auto metadata = fetch(id);
  EXPECT_EQ(metadata.error(), "UNAUTHORIZED_OR_EXPIRED_TOKEN");
  const std::string encoded = "a%20b%23%25%26%5C%27%2B%3Dx";
  EXPECT_EQ(drive.api().requests().at(0).path, "/drive/v3/files/" + encoded);
  EXPECT_EQ(drive.web().requests().at(0).path, "/drive/folders/" + encoded);
  EXPECT_EQ(drive.content().requests().at(0).query, "id=" + encoded + "&export=download&confirm=t");
}

TEST_F(FileMetadataTest, AnUnreachableApiIsNamedWithTheAddress) {
  // Nothing is expected to listen on port 1, so the connection fails. Only the start of the
  // message is compared, as its end depends on the system's own error text.
  app.state().endpoints.google_api = "http://127.0.0.1:1";
  const auto metadata = fetch("ID1");
  ASSERT_FALSE(metadata);
  EXPECT_TRUE(
      metadata.error().starts_with("Failed to request file metadata: error sending request for url "
                                   "(http://127.0.0.1:1/drive/v3/files/ID1?fields="))
      << metadata.error();
}

}  // namespace
}  // namespace vantoria::testing
