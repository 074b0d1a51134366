/*
 * Checks how folders are looked up, created and listed, by comparing the requests the fake Drive
 * received, the answers given back and the folder tree left behind. A lookup sends one search, and
 * a creation follows only when the search yields no usable folder; listing is a single request.
 * Faults are used up by the fake's next answers, so each is set just before the call it is meant
 * for. The request log adds up until it is cleared, so the cases that compare or count requests
 * over several calls clear it first.
 */
#include "uploader/drive_folders.h"

#include <fmt/format.h>

#include "upload_creation_fixture.h"

namespace vantoria::testing {
namespace {

using fake::FakeDrive;
using fake::Reply;
using nlohmann::json;

// Signs in before each test. The test of the missing sign-in is built on UploadTest directly for
// that reason.
class DriveFoldersTest : public UploadTest {
 protected:
  DriveFoldersTest() { sign_in(); }

  // Passes the token itself, so these calls skip the sign-in check that the commands run through
  // invoke have to pass.
  std::expected<DriveFolderItem, std::string> get_or_create(std::string_view name,
                                                            std::optional<std::string> parent) {
    return get_or_create_drive_folder(app.state(), kUploadToken, name, parent);
  }
};

TEST_F(DriveFoldersTest, SearchAndCreationRequests) {
  const auto parent = drive.add_folder(FakeDrive::kRoot, "Parent");
  struct Case {
    std::string name;
    std::optional<std::string> parent;
    std::string escaped;  // as it stands in the search expression
    std::string search_parent;
    // Without a value the folder is still expected under root: the search has to name root
    // outright, the creation does not.
    std::optional<std::string> created_parent;
  };
  // A parent is trimmed before use: blanks around the id vanish from both requests, and one that
  // is empty or only blanks counts as no parent.
  const Case cases[] = {
      {"O'Brien", std::nullopt, R"(O\'Brien)", "root", std::nullopt},
      // The backslash is escaped too, so a name ending in one cannot end its literal.
      {R"(back\slash\)", std::nullopt, R"(back\\slash\\)", "root", std::nullopt},
      {"two words", " \t" + parent + "\n ", "two words", parent, parent},
      {"only blanks", "  \t ", "only blanks", "root", std::nullopt},
      {"empty parent", "", "empty parent", "root", std::nullopt},
  };
  for (const auto& c : cases) {
    drive.clear_requests();
    auto created = get_or_create(c.name, c.parent);
    ASSERT_TRUE(created) << c.name << ": " << created.error();
    EXPECT_EQ(created->name, c.name);
    // The escapes for the search must not leak into the creation: O'Brien is searched as O\'Brien
    // but goes into the JSON body with its quote bare. The order counts too, the search first.
    const std::vector<FolderRequest> expected = {
        {"GET", folder_search(c.escaped, c.search_parent)},
        {"POST", folder_creation(json(c.name).dump(), c.created_parent)}};
    EXPECT_EQ(folder_requests(), expected) << c.name;
    // The folder is in the tree under the right parent, with its name unchanged.
    EXPECT_EQ(drive.item(created->id)->parent, c.created_parent.value_or("root")) << c.name;
    EXPECT_EQ(drive.item(created->id)->name, c.name);

    // Found again by the same search, with nothing created.
    drive.clear_requests();
    auto found = get_or_create(c.name, c.parent);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->id, created->id) << c.name;
    // One request means that the search alone answered; a creation would have made it two.
    EXPECT_EQ(drive.api().request_count(), 1u) << c.name;
  }
}

TEST_F(DriveFoldersTest, TheSearchHasExactlyTwoKeysWithTheSpaceAsPlus) {
  // Nothing exists yet, so this call leaves a search at the front of the log and a creation at its
  // back.
  ASSERT_TRUE(get_or_create("a b", std::nullopt));
  const auto search = drive.api().requests().front();
  EXPECT_EQ(search.path, "/drive/v3/files");
  EXPECT_EQ(search.header("Authorization"), fmt::format("Bearer {}", kUploadToken));
  // Compared in its raw form, because decoding would hide whether a space was sent as a plus or as
  // %20.
  EXPECT_TRUE(search.query.starts_with("q=name%3D%27a+b%27+and+%27root%27+in+parents+and+"))
      << search.query;
  const auto params = search.query_params();
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].first, "q");
  EXPECT_EQ(params[1], (std::pair<std::string, std::string>{"fields", "files(id,name)"}));

  const auto creation = drive.api().requests().back();
  EXPECT_EQ(creation.query, "");
  EXPECT_EQ(creation.header("Content-Type"), "application/json");
  EXPECT_EQ(creation.header("Authorization"), fmt::format("Bearer {}", kUploadToken));
}

TEST_F(DriveFoldersTest, AQuoteInAParentIdStaysInsideItsLiteral) {
  // The call fails, as no folder has this id; only the search it sent first matters. With the
  // quotes left bare, the literal would end after p and the rest would be read as search terms.
  ASSERT_FALSE(get_or_create("x", "p' in parents or name contains '"));
  EXPECT_EQ(folder_requests().front().detail,
            folder_search("x", R"(p\' in parents or name contains \')"));
}

TEST_F(DriveFoldersTest, TheFirstOfTwoSameNamedFoldersIsReturned) {
  const auto first = drive.add_folder(FakeDrive::kRoot, "Twin");
  drive.add_folder(FakeDrive::kRoot, "Twin");
  auto found = get_or_create("Twin", std::nullopt);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->id, first);
  EXPECT_EQ(drive.api().request_count(), 1u);
}

TEST_F(DriveFoldersTest, AFailedOrEmptySearchLeadsToTheCreation) {
  // None of these stops the call: an error status, a missing or empty list, an entry without a
  // name, a repeated key, trailing text and HTML all count as nothing found. Where a complete
  // folder "a" does stand in a malformed answer, it must not be returned.
  const Reply replies[] = {
      Reply::json(fake::drive_error_body(401, "Invalid Credentials", "authError"), 401),
      Reply::json("{}"),
      Reply::json(R"({"files": []})"),
      Reply::json(R"({"files": [{"id": "a"}]})"),
      Reply::json(R"({"files": [], "files": [{"id": "a", "name": "b"}]})"),
      Reply::json(R"({"files": [{"id": "a", "name": "b"}]} trailing)"),
      Reply::text("<html>", 200, "text/html"),
  };
  int n = 0;
  for (const auto& reply : replies) {
    // A new name for each reply, so that the check of the last folder in the tree cannot be met by
    // one an earlier reply left there.
    const std::string name = fmt::format("Folder {}", n++);
    drive.clear_requests();
    // Replaces the search's answer alone; the creation that follows gets the fake's own.
    drive.api().fault_next(1, [reply](Reply& r) { r = reply; });
    auto created = get_or_create(name, std::nullopt);
    ASSERT_TRUE(created) << reply.body << ": " << created.error();
    EXPECT_EQ(drive.api().request_count(), 2u) << reply.body;
    EXPECT_EQ(folder_names(FakeDrive::kRoot).back(), name);
  }
}

TEST_F(DriveFoldersTest, CreationFailures) {
  const std::string refusal = fake::drive_error_body(403, "Insufficient permissions", "forbidden");
  drive.refuse_folder_creation("Refused", 403, refusal);
  EXPECT_EQ(get_or_create("Refused", std::nullopt).error(),
            "Failed to create folder 'Refused': " + refusal);

  // Created in Drive, but the answer has no name.
  drive.api().fault_next(2, [](Reply& r) {
    // The fault spans both answers of the call. The search's is known by its list kind and left as
    // it is, so only the creation's loses the name.
    if (r.body.find("drive#fileList") == std::string::npos)
      r.body = R"({"id":"x1"})";
  });
  EXPECT_EQ(get_or_create("Nameless", std::nullopt).error(),
            "Failed to parse created folder response: error decoding response body");
  // The folder stays in Drive although the call reported a failure, while the refused one was not
  // added.
  EXPECT_EQ(folder_names(FakeDrive::kRoot), (std::vector<std::string>{"Nameless"}));

  // With no server answering here the search fails as well, but that failure is passed over, so
  // the error reported is the creation's.
  app.state().endpoints.google_api = "http://127.0.0.1:1";
  const auto unreachable = get_or_create("Offline", std::nullopt);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Failed to create folder 'Offline': error sending "))
      << unreachable.error();
  // The message must not carry the endpoint's address.
  EXPECT_EQ(unreachable.error().find("127.0.0.1:1"), std::string::npos) << unreachable.error();
}

TEST_F(DriveFoldersTest, ListDriveFoldersSendsTheFixedQuery) {
  // Added out of name order and at two depths: the listing has to sort by name and include the
  // nested folder, but leave out the plain file and the trashed folder.
  drive.add_folder(FakeDrive::kRoot, "beta");
  const auto alpha = drive.add_folder(FakeDrive::kRoot, "Alpha");
  drive.add_folder(alpha, "gamma");
  drive.add_file(FakeDrive::kRoot, "a file", "x");
  drive.add_item({.name = "trashed",
                  .mime_type = std::string(FakeDrive::kFolderMime),
                  .parent = "root",
                  .trashed = true});

  auto listed = invoke("list_drive_folders", json::object());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, fmt::format(R"([{{"id":"{}","name":"Alpha"}},{{"id":"{}","name":"beta"}},)"
                                 R"({{"id":"{}","name":"gamma"}}])",
                                 alpha, folder_id("root", "beta"), folder_id(alpha, "gamma")));
  const auto request = drive.api().requests().at(0);
  // Spaces are %20 here, not the plus of the search by name, so the raw text is compared.
  EXPECT_EQ(request.query,
            "q=mimeType=%27application/vnd.google-apps.folder%27%20and%20trashed=false"
            "&fields=files(id,name)&pageSize=100&orderBy=name");
  EXPECT_EQ(request.header("Authorization"), fmt::format("Bearer {}", kUploadToken));
}

TEST_F(DriveFoldersTest, ListDriveFoldersAsksForOnePageOnly) {
  // The padded numbers make name order match creation order: of f000 to f104, the page of 100 ends
  // at f099 and the last five are left out without a second request.
  for (int i = 0; i < 105; ++i)
    drive.add_folder(FakeDrive::kRoot, fmt::format("f{:03}", i));
  auto listed = invoke("list_drive_folders", json::object());
  ASSERT_TRUE(listed) << listed.error();
  const auto folders = json::parse(*listed);
  ASSERT_EQ(folders.size(), 100u);
  EXPECT_EQ(folders.back()["name"], "f099");
  EXPECT_EQ(drive.api().request_count(), 1u);
}

TEST_F(DriveFoldersTest, ListDriveFoldersAnswers) {
  struct Case {
    Reply reply;
    CommandResult expected;
  };
  // Unlike the lookup, a listing reports a bad answer as an error. A missing list still reads as
  // empty, and an entry may be an object with extra keys or an array of id, then name. One bad
  // entry, such as a numeric or repeated id, fails the whole list.
  const Case cases[] = {
      {Reply::json(R"({"kind":"drive#fileList"})"), "[]"},
      {Reply::json(R"({"files":[["i1","n1"],{"name":"n2","id":"i2","mimeType":"m"}]})"),
       R"([{"id":"i1","name":"n1"},{"id":"i2","name":"n2"}])"},
      {Reply::json(R"({"error":"denied"})", 403),
       std::unexpected(R"(Google Drive returned error listing folders: {"error":"denied"})")},
      {Reply::json(R"({"files":[{"id":1,"name":"n"}]})"),
       std::unexpected("Failed to parse Drive folders: error decoding response body")},
      {Reply::json(R"({"files":[{"id":"i","id":"j","name":"n"}]})"),
       std::unexpected("Failed to parse Drive folders: error decoding response body")},
      {Reply::json("not json"),
       std::unexpected("Failed to parse Drive folders: error decoding response body")},
  };
  for (const auto& c : cases) {
    drive.api().fault_next(1, [reply = c.reply](Reply& r) { r = reply; });
    EXPECT_EQ(invoke("list_drive_folders", json::object()), c.expected) << c.reply.body;
  }

  app.state().endpoints.google_api = "http://127.0.0.1:1";
  const auto offline = invoke("list_drive_folders", json::object());
  ASSERT_FALSE(offline);
  EXPECT_TRUE(offline.error().starts_with("Failed to fetch Drive folders: error sending "))
      << offline.error();
}

TEST_F(DriveFoldersTest, TheDefaultFolderIsCreatedOnceThenFound) {
  auto first = invoke("get_or_create_default_vantoria_folder", json::object());
  ASSERT_TRUE(first) << first.error();
  // Taken from the fake's tree, so the answer must carry the id of the folder really made under
  // root.
  const std::string id = folder_id("root", "Vantoria");
  EXPECT_EQ(*first, fmt::format(R"({{"id":"{}","name":"Vantoria"}})", id));

  drive.clear_requests();
  EXPECT_EQ(invoke("get_or_create_default_vantoria_folder", json::object()), *first);
  EXPECT_EQ(folder_requests(),
            (std::vector<FolderRequest>{{"GET", folder_search("Vantoria", "root")}}));
}

TEST_F(UploadTest, FolderCommandsNeedAnOAuthSignIn) {
  for (const auto* command : {"list_drive_folders", "get_or_create_default_vantoria_folder"}) {
    EXPECT_EQ(invoke(command, json::object()).error(), "Sign in to Google Drive to upload files");
  }
  // Tokens are now present but hold cookies instead of an OAuth sign-in, which gets a message of
  // its own.
  app.state().state.write()->tokens = GoogleTokens{.token_type = "Cookie", .cookies = "SID=1"};
  for (const auto* command : {"list_drive_folders", "get_or_create_default_vantoria_folder"})
    EXPECT_EQ(invoke(command, json::object()).error(), "Sign in with Google to upload files");
  // The refusals come before any request, to either API.
  EXPECT_EQ(drive.api().request_count() + drive.web_api().request_count(), 0u);
}

TEST(DriveFolderItemJson, Reading) {
  struct Case {
    const char* body;
    std::optional<DriveFolderItem> expected;
  };
  // Unknown keys and blanks around the value are accepted. A missing, null or repeated field, an
  // array of any length but two, or a second value after the first is refused.
  const Case cases[] = {
      {R"({"kind":"drive#file","id":"a","mimeType":"m","name":"A"})", DriveFolderItem{"a", "A"}},
      {R"(["a","A"])", DriveFolderItem{"a", "A"}},
      {" {\"id\":\"a\",\"name\":\"A\"}\n\t", DriveFolderItem{"a", "A"}},
      {R"({"id":"a"})", std::nullopt},
      {R"({"id":"a","name":null})", std::nullopt},
      {R"({"id":"a","name":"A","name":"B"})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"(["a","A","x"])", std::nullopt},
      {R"({"id":"a","name":"A"} {})", std::nullopt},
      {R"("a")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = parse_drive_folder_item(c.body);
    // Turns a failure into an empty optional, so only the fact of the refusal is compared, not its
    // message.
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.expected) << c.body;
  }
}

}  // namespace
}  // namespace vantoria::testing
