/*
 * Tests the recursive listing of a Drive folder: the items with their local paths, the progress
 * events, and the requests sent to the fake Drive. Folders are read breadth first and page by
 * page, files are collected with a cleaned relative path, and running totals go out as events. A
 * refusal of the crawled folder itself, or a tree in which no file turned up, leads on to the
 * public pages. A failure in a subfolder ends the crawl with an error instead, and the files found
 * so far are not returned.
 */
#include "drive/folder_crawl.h"

#include "drive/drive_fixture.h"

namespace vantoria::testing {
namespace {

using fake::FakeDrive;

class FolderCrawlTest : public DriveTest {
 protected:
  // The folder's name comes from the caller and is not looked up, so "Pkg" appears in the first
  // progress message even where a test names its folder otherwise. The app handle is passed
  // because the crawl emits its progress events through it.
  std::expected<std::vector<CrawledItem>, std::string> crawl(std::string_view id,
                                                             std::string_view name = "Pkg") {
    std::optional<GoogleTokens> tokens;
    {
      auto data = app.state().state.read();
      tokens = data->tokens;
    }
    return list_drive_folder_recursive(app.handle(), id, name, tokens ? &*tokens : nullptr);
  }
};

TEST_F(FolderCrawlTest, BreadthFirstWithItsProgressMessages) {
  sign_in_with_token();
  const auto root = drive.add_folder(FakeDrive::kRoot, "Pkg");
  // Three names below cannot be used locally as they are: ":" and "/" become "_", and CON, a
  // reserved device name on Windows, gets a leading "_". Only the relative path is cleaned; the
  // item's name keeps its original form.
  const auto sub1 = drive.add_folder(root, "sub:1");
  const auto a = drive.add_file(root, "a.txt", "0123456789", "text/plain");
  const auto sub2 = drive.add_folder(root, "sub2");
  const auto b = drive.add_file(sub1, "b/c.bin", "bb");
  const auto c = drive.add_file(sub2, "CON", "ccc");
  drive.add_folder(sub2, "empty");

  const auto items = crawl(root);
  ASSERT_TRUE(items) << items.error();
  const std::vector<CrawledItem> expected = {
      {a, "a.txt", "text/plain", 10, "a.txt"},
      {b, "b/c.bin", "application/octet-stream", 2, "sub_1/b_c.bin"},
      {c, "CON", "application/octet-stream", 3, "sub2/_CON"},
  };
  EXPECT_EQ(*items, expected);
  // Each event holds files found, folders read, message and total bytes. A folder counts once its
  // reading starts, not when it is discovered: 'sub_1' is announced at 1 and read at 2. a.txt lies
  // between the two subfolders, so the totals move from 0 files and 0 bytes to 1 and 10 between
  // their messages. The crawled folder's own path is empty, hence the ''. The bytes end at 10 + 2
  // + 3 = 15.
  const std::vector<InspectProgress> events = {
      {0, 1, "Scanning package 'Pkg'...", 0},
      {0, 1, "Reading folder ''...", 0},
      {0, 1, "Discovered subfolder 'sub_1'...", 0},
      {1, 1, "Discovered subfolder 'sub2'...", 10},
      {1, 1, "Found 1 files so far in ''...", 10},
      {1, 2, "Reading folder 'sub_1'...", 10},
      {2, 2, "Found 2 files so far in 'sub_1'...", 12},
      {2, 3, "Reading folder 'sub2'...", 12},
      {3, 3, "Discovered subfolder 'sub2/empty'...", 15},
      {3, 3, "Found 3 files so far in 'sub2'...", 15},
      {3, 4, "Reading folder 'sub2/empty'...", 15},
      {3, 4, "Found 3 files so far in 'sub2/empty'...", 15},
      {3, 4, "Discovered 3 files in 4 folder(s)", 15},
  };
  EXPECT_EQ(progress_events(), events);
  EXPECT_EQ(drive.web().request_count(), 0u);
}

// Drive lets a folder sit below its own subfolder: each folder is listed once and each file found
// once, and the crawl ends.
TEST_F(FolderCrawlTest, AFolderMetAgainIsReadOnce) {
  sign_in_with_token();
  // The IDs are fixed by hand so that a folder can name a parent that is added later: Top sits
  // below Bottom, which closes the circle.
  const auto folder = [&](std::string id, std::string name, std::string parent) {
    return drive.add_item({.id = std::move(id),
                           .name = std::move(name),
                           .mime_type = std::string(FakeDrive::kFolderMime),
                           .parent = std::move(parent)});
  };
  const auto top = folder("cycleTopFolderId", "Top", "cycleBottomFolderId");
  const auto middle = folder("cycleMiddleFolderId", "Middle", top);
  const auto bottom = folder("cycleBottomFolderId", "Bottom", middle);
  const auto t = drive.add_file(top, "t.txt", "1");
  const auto m = drive.add_file(middle, "m.txt", "22");
  const auto b = drive.add_file(bottom, "b.txt", "333");
  // Should the crawl go round, the fake gives up after a few dozen listings: a failure, not a hang.
  drive.api().fault_next(30, [](fake::Reply&) {});
  // The thirty faults before this one leave their answers unchanged, so the 31st listing is the
  // one that fails. A crawl that ends properly needs three and never reaches it.
  drive.api().fault_next(1, [](fake::Reply& r) { r = fake::Reply::text("listed again", 500); });

  const auto items = crawl(top);
  ASSERT_TRUE(items) << items.error();
  const std::vector<CrawledItem> expected = {
      {t, "t.txt", "application/octet-stream", 1, "t.txt"},
      {m, "m.txt", "application/octet-stream", 2, "Middle/m.txt"},
      {b, "b.txt", "application/octet-stream", 3, "Middle/Bottom/b.txt"},
  };
  EXPECT_EQ(*items, expected);
  // One listing for each folder. Bottom's listing names Top again, which is neither read nor
  // counted a second time.
  EXPECT_EQ(drive.api().request_count(), 3u);
  EXPECT_EQ(progress_messages().back(), "Discovered 3 files in 3 folder(s)");
}

TEST_F(FolderCrawlTest, FollowsPageTokensEncoded) {
  sign_in_with_token();
  const auto root = drive.add_folder(FakeDrive::kRoot, "Big");
  // With 1000 items to a page, 2500 files make pages of 1000, 1000 and 500, hence the three
  // requests expected below.
  for (int i = 0; i < 2500; ++i)
    drive.add_sized_file(root, "f" + std::to_string(i), 1);
  const auto items = crawl(root);
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2500u);
  EXPECT_EQ(items->back().name, "f2499");

  const auto requests = drive.api().requests();
  ASSERT_EQ(requests.size(), 3u);
  // nextPageToken has to be named among the fields: an answer limited to certain fields leaves out
  // the others, and the crawl would stop after the first page.
  const std::string first =
      "q='" + root +
      "'+in+parents+and+trashed=false&fields=nextPageToken,files(id,name,size,mimeType)"
      "&pageSize=1000&supportsAllDrives=true&includeItemsFromAllDrives=true";
  EXPECT_EQ(requests[0].query, first);
  // The token holds "+", "/" and "=": sent raw, the "+" would arrive as a space.
  EXPECT_EQ(requests[1].query, first + "&pageToken=pg%2B1000%2F%3D%3D");
  EXPECT_EQ(requests[2].query, first + "&pageToken=pg%2B2000%2F%3D%3D");
  // Messages 0 and 1 are the scan and the reading of the folder. Message 2 already reports 1000,
  // so the count goes out after each page and not only at the folder's end.
  EXPECT_EQ(progress_messages().at(2), "Found 1000 files so far in ''...");
}

TEST_F(FolderCrawlTest, AHostileFolderIdCannotLeaveItsQuotedLiteral) {
  sign_in_with_token();
  const std::string id = R"(x'y\z&w+v#u)";
  drive.add_item({.id = id,
                  .name = "Odd",
                  .mime_type = std::string(FakeDrive::kFolderMime),
                  .parent = "root"});
  const auto file = drive.add_file(id, "inside.txt", "1");
  const auto items = crawl(id);
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->at(0).id, file);
  EXPECT_TRUE(drive.api().requests().at(0).query.starts_with(
      "q='x%5C%27y%5C%5Cz%26w%2Bv%23u'+in+parents+and+trashed=false&fields="));
}

TEST_F(FolderCrawlTest, ReadsWhatEachElementHolds) {
  sign_in_with_token();
  // One odd element must not fail the crawl. A size counts when it is a string of digits, with a
  // leading "+" allowed, or a whole number that is not negative. Anything else gives 0, including
  // the 20-digit string, which is too large for 64 bits and is not clamped.
  drive.force_api_status("F", 200, R"({"files":[
      {"id":"1","name":"a","size":"+12","mimeType":"x/y"},
      {"id":"2","name":"b","size":"-1"}, {"id":"3","name":"c","size":"12a"},
      {"id":"4","name":"d","size":""}, {"id":"5","name":"e","size":"99999999999999999999"},
      {"id":"6","name":"f","size":12}, {"id":"7","name":"g","size":-3},
      {"id":"8","name":"h","size":1.5}, 5, {"id":9,"name":["n"]},
      {"id":"11","name":"same"}, {"id":"12","name":"same"}]})");
  const auto items = crawl("F");
  ASSERT_TRUE(items) << items.error();
  std::vector<std::uint64_t> sizes;
  for (const auto& item : *items)
    sizes.push_back(item.size);
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{12, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(items->at(0).mime_type, "x/y");
  // The bare 5 is no object, and the element after it has a number for its ID and an array for its
  // name. Both still yield an item, with empty fields and "Untitled" as the path.
  EXPECT_EQ(items->at(8), (CrawledItem{"", "", "", 0, "Untitled"}));
  EXPECT_EQ(items->at(9), (CrawledItem{"", "", "", 0, "Untitled"}));
  // Equal names in one folder give equal paths, so a relative path does not identify an item; the
  // ID does.
  EXPECT_EQ(items->at(10).relative_path, items->at(11).relative_path);
}

TEST_F(FolderCrawlTest, RefusalsAndFailures) {
  sign_in_with_token();
  const auto root = drive.add_folder(FakeDrive::kRoot, "Pkg");
  const auto sub = drive.add_folder(root, "sub");
  drive.add_file(root, "a", "1");
  drive.add_file(sub, "b", "2");

  // Only the subfolder's listing is forced to fail. The crawled folder was read before it and gave
  // the file "a", yet the whole result is the error.
  drive.force_api_status(sub, 403, fake::drive_error_body(403, "no", "forbidden"));
  EXPECT_EQ(crawl(root).error(), "ACCESS_DENIED_OR_RATE_LIMITED");
  drive.force_api_status(sub, 404, "");
  EXPECT_EQ(crawl(root).error(), "NOT_FOUND_OR_PRIVATE");
  drive.force_api_status(sub, 401, "");
  EXPECT_EQ(crawl(root).error(), "UNAUTHORIZED_OR_EXPIRED_TOKEN");
  drive.force_api_status(sub, 500, "boom");
  EXPECT_EQ(crawl(root).error(), "Google Drive folder listing error (HTTP 500): boom");
  drive.force_api_status(sub, 200, "not json");
  EXPECT_EQ(crawl(root).error(), "error decoding response body");
  // The public pages are tried only for a refusal of the crawled folder itself.
  EXPECT_EQ(drive.web().request_count(), 0u);

  // A failed connection has no status to map to a code, so the message names the address instead.
  app.state().endpoints.google_api = "http://127.0.0.1:1";
  EXPECT_TRUE(
      crawl(root).error().starts_with("List folder files error: error sending request for url "
                                      "(http://127.0.0.1:1/drive/v3/files?q="));
}

TEST_F(FolderCrawlTest, FallsBackToThePublicPages) {
  const auto root = drive.add_folder(FakeDrive::kRoot, "Shared");
  const auto sub = drive.add_folder(root, "sub");
  const auto a = drive.add_sized_file(root, "a.png", 100, "image/png");
  const auto b = drive.add_sized_file(sub, "b.pdf", 200, "application/pdf");
  drive.share_by_link(root);
  // The public pages must give the same shape as the API: real sizes, and paths that include the
  // subfolder.
  const std::vector<CrawledItem> public_result = {
      {a, "a.png", "image/png", 100, "a.png"},
      {b, "b.pdf", "application/pdf", 200, "sub/b.pdf"},
  };

  // Signed out, the API refuses the folder: the public crawl's list is the answer.
  for (const int status : {401, 403, 404}) {
    drive.set_anonymous_status(status);
    EXPECT_EQ(crawl(root), public_result) << status;
  }

  // A refusal on a later page of the crawled folder counts too, and the first page is dropped.
  sign_in_with_token();
  for (int i = 0; i < 1000; ++i)
    drive.add_sized_file(root, "filler", 1);
  // Pages count from 0, so this is the second one. It exists because the folder now has 1002
  // children: a.png, sub and 1000 fillers. The 1002 files expected below are a different sum:
  // a.png, the fillers and b.pdf from the subfolder.
  drive.force_api_status(root, 404, "", /*page=*/1);
  const auto items = crawl(root);
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(items->size(), 1002u);  // the public pages list every file once
  EXPECT_EQ(items->front(), public_result.front());
}

TEST_F(FolderCrawlTest, ATreeWithoutFilesAsksThePublicPagesThenEndsEmpty) {
  sign_in_with_token();
  const auto root = drive.add_folder(FakeDrive::kRoot, "Hollow");
  drive.add_folder(root, "e1");
  drive.add_folder(root, "e2");
  // Each API listing succeeds here, but finding no file is enough to ask the public pages. Their
  // refusal does not become an error: the empty list stands.
  const auto items = crawl(root);
  ASSERT_TRUE(items) << items.error();
  EXPECT_TRUE(items->empty());
  // The three folders are the crawled one, e1 and e2.
  EXPECT_EQ(progress_events().back(),
            (InspectProgress{0, 3, "Discovered 0 files in 3 folder(s)", 0}));
  EXPECT_EQ(drive.web().request_count(), 2u);  // the crawled folder's two pages, both refused
}

}  // namespace
}  // namespace vantoria::testing
