/*
 * Runs the crawl of a publicly shared folder against a fake Drive web site and compares the items
 * found, the progress sent and the requests made. Some tests let the fake generate its pages from
 * a file tree; others replace the pages of single folder IDs with HTML built by the helpers below.
 * Two pages describe a folder: the view page gives entries and titles, the folder page carries a
 * data block with types and sizes. The tests fix how the crawl joins the two and what it does when
 * one of them lacks something.
 */
#include "drive/public_crawl.h"

#include <fmt/format.h>

#include "drive/drive_fixture.h"

namespace vantoria::testing {
namespace {

using fake::FakeDrive;
using fake::PublicPage;
using fake::Reply;

std::string view_page(std::initializer_list<std::string_view> entries) {
  std::string page = "<html><div class=\"flip-entries\">";
  for (const auto entry : entries)
    page += entry;
  return page + "</div></html>";
}

std::string file_entry(std::string_view id, std::string_view title) {
  return fmt::format(
      R"(<div class="flip-entry" id="entry-{}"><a href="/file/d/{}/view"><div class="flip-entry-title">{}</div></a></div>)",
      id, id, title);
}

// Differs from file_entry only in the link: the /drive/folders/ address is what marks the entry as
// a folder to be crawled.
std::string folder_entry(std::string_view id, std::string_view title) {
  return fmt::format(
      R"(<div class="flip-entry" id="entry-{}"><a href="/drive/folders/{}"><div class="flip-entry-title">{}</div></a></div>)",
      id, id, title);
}

// A folder page whose data holds the given items (JSON arrays).
std::string data_page(std::string_view items_json) {
  // The data sits inside a single-quoted script string, so each double quote is written as \x22,
  // which the page parser turns back before it reads the JSON. Other characters pass unchanged, so
  // the items must hold no single quote: it would end the string early.
  std::string literal;
  for (const char c : items_json)
    literal += c == '"' ? std::string("\\x22") : std::string(1, c);
  return fmt::format("<html><title>T</title><script>window['_DRIVE_ivd'] = '[[{}]]';</script>",
                     literal);
}

Reply html(std::string body) {
  return Reply::text(std::move(body), 200, "text/html; charset=utf-8");
}

class PublicCrawlTest : public DriveTest {
 protected:
  std::vector<CrawledItem> crawl(std::string_view id, std::string_view name = "Shared") {
    return crawl_public_folder(app.handle(), id, name);
  }
};

TEST_F(PublicCrawlTest, ReadsAGeneratedTreeWithSizesAndTypesFromTheData) {
  const auto root = drive.add_folder(FakeDrive::kRoot, "Shared");
  const auto sub = drive.add_folder(root, "Sub & <Co>");
  const auto a = drive.add_sized_file(root, "<b>x</b>.jpg", 100, "image/jpeg");
  const auto b = drive.add_sized_file(sub, "it's \"q\".mov", 300, "video/quicktime");
  drive.share_by_link(root);

  // The title is kept as it was, while the relative path is made fit for a file system: "<", ">",
  // "/" and the double quote each become "_", so "<b>x</b>.jpg" turns into "_b_x__b_.jpg". "&" and
  // the apostrophe stay.
  const std::vector<CrawledItem> expected = {
      {a, "<b>x</b>.jpg", "image/jpeg", 100, "_b_x__b_.jpg"},
      {b, "it's \"q\".mov", "video/quicktime", 300, "Sub & _Co_/it's _q_.mov"},
  };
  EXPECT_EQ(crawl(root), expected);
  // The fields are files found, folders begun, message and bytes found so far. The subfolder is
  // announced while its parent is read but scanned only afterwards, and the second file, 300
  // bytes, sends no message because messages come at the 1st file and then at multiples of 50.
  const std::vector<InspectProgress> events = {
      {0, 1, "Scanning folder 'Shared'...", 0},
      {0, 1, "Discovered subfolder 'Sub & _Co_'...", 0},
      {1, 1, "Discovered 1 files...", 100},
      {1, 2, "Scanning folder 'Sub & _Co_'...", 100},
  };
  EXPECT_EQ(progress_events(), events);

  // Per folder the view page first, then the folder page; the fragment is never sent.
  const auto requests = drive.web().requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/embeddedfolderview");
  EXPECT_EQ(requests[0].query, "id=" + root);
  EXPECT_EQ(requests[1].path, "/drive/folders/" + root);
  EXPECT_EQ(requests[2].query, "id=" + sub);
  // The crawl sends no account credentials and presents itself as a browser.
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Authorization"), std::nullopt);
    EXPECT_TRUE(r.header("User-Agent")->starts_with("Mozilla/5.0"));
  }
}

TEST_F(PublicCrawlTest, SizesOfFilesTheDataDoesNotKnow) {
  struct Case {
    std::string data;
    std::uint64_t size_of_unknown;
    std::uint64_t size_of_k;
  };
  // An item's size is the element at index 13, after nine fillers. In the first row o1 and o2
  // count towards the average though the view does not list them, and o3 with its 0 does not. K is
  // in the data without a size, so it keeps 0 and gets no estimate; 768000 is the fixed value used
  // when there is nothing to average.
  const Case cases[] = {
      // The average of the non-zero sizes: (100 + 200) / 2.
      {R"(["o1",null,"o","x",0,0,0,0,0,0,0,0,0,100],["o2",null,"p","x",0,0,0,0,0,0,0,0,0,200],)"
       R"(["o3",null,"q","x",0,0,0,0,0,0,0,0,0,0],["K",null,"k","x/k"])",
       150, 0},
      // No size at all in the data.
      {R"(["K",null,"k","x/k"])", 768000, 0},
      // Outside sizes near the top of the range: the sum saturates instead of wrapping.
      {R"(["o1",null,"o","x",0,0,0,0,0,0,0,0,0,18446744073709551615],)"
       R"(["K",null,"k","x/k",0,0,0,0,0,0,0,0,0,18446744073709551615])",
       UINT64_MAX / 2, UINT64_MAX},
  };
  for (const auto& c : cases) {
    drive.override_public_page(PublicPage::folder_view, "F",
                               html(view_page({file_entry("U1", "one.pdf"), file_entry("K", "k"),
                                               file_entry("U2", "two.bin")})));
    drive.override_public_page(PublicPage::folder_page, "F", html(data_page(c.data)));
    const auto items = crawl("F");
    ASSERT_EQ(items.size(), 3u);
    // U1 is missing from the data, so its type comes from the ".pdf" ending; K takes the type the
    // data gives.
    EXPECT_EQ(items[0],
              (CrawledItem{"U1", "one.pdf", "application/pdf", c.size_of_unknown, "one.pdf"}));
    EXPECT_EQ(items[1], (CrawledItem{"K", "k", "x/k", c.size_of_k, "k"}));
    EXPECT_EQ(items[2].size, c.size_of_unknown);
    EXPECT_EQ(items[2].mime_type, "application/octet-stream");
  }
}

TEST_F(PublicCrawlTest, ListsFromTheDataWhenTheViewGivesNoEntry) {
  // The last two items, with ".." and an empty string as ID, must not turn up in the result. S1 is
  // a folder by its type and is followed, not listed.
  const std::string data =
      R"(["S1",null,"Sub","application/vnd.google-apps.folder"],)"
      R"(["f1",null,"a.jpg","",0,0,0,0,0,0,0,0,0,5],["f2",null,"b","text/plain"],)"
      R"(["..",null,"up","text/plain"],["",null,"none","text/plain"])";
  // Sizes and types exactly as in the data: no estimate, no guess.
  const std::vector<CrawledItem> expected = {{"f1", "a.jpg", "", 5, "a.jpg"},
                                             {"f2", "b", "text/plain", 0, "b"}};
  drive.override_public_page(PublicPage::folder_page, "F", html(data_page(data)));
  // A view page answered 404, one without entries, and one whose entries have no id.
  for (const auto& view : {Reply::text("gone", 404), html("<html>empty</html>"),
                           html(view_page({R"(<div class="flip-entry">no id</div>)"}))}) {
    drive.override_public_page(PublicPage::folder_view, "F", view);
    EXPECT_EQ(crawl("F"), expected);
  }
  // The subfolder from the data is queued and scanned; its files send no message.
  const auto messages = progress_messages();
  EXPECT_EQ(
      std::vector(messages.begin(), messages.begin() + 3),
      (std::vector<std::string>{"Scanning folder 'Shared'...", "Discovered subfolder 'Sub'...",
                                "Scanning folder 'Sub'..."}));
  // Three crawls with three messages each: a folder read in one crawl is read again in the next.
  EXPECT_EQ(messages.size(), 9u);
}

// Folder pages are not under this program's control: one that lists an ancestor must not make
// the crawl run for ever, and an ID that is no Drive ID is neither followed nor listed (its
// download address would hold a dot segment).
TEST_F(PublicCrawlTest, ReadsEachFolderOnce) {
  drive.override_public_page(
      PublicPage::folder_view, "A",
      html(view_page({folder_entry("B", "b"), file_entry("x", "x.zip"), folder_entry("..", "up"),
                      folder_entry("", "none"), file_entry("..", "up.bin"),
                      file_entry(".", "here.bin"), file_entry("", "none.bin")})));
  drive.override_public_page(
      PublicPage::folder_view, "B",
      html(view_page({folder_entry("A", "back to a"), folder_entry("B", "itself"),
                      file_entry("y", "y.png")})));
  const auto items = crawl("A");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].relative_path, "x.zip");
  EXPECT_EQ(items[1].relative_path, "b/y.png");
  // Two folders with two pages each. The link back to A, the link from B to itself and the folder
  // IDs ".." and "" caused no further request.
  EXPECT_EQ(drive.web().request_count(), 4u);
}

TEST_F(PublicCrawlTest, CountsFilesInMessagesAtOneAndEveryFifty) {
  const auto root = drive.add_folder(FakeDrive::kRoot, "Many");
  for (int i = 0; i < 120; ++i)
    drive.add_sized_file(root, fmt::format("f{}.jpg", i), 2);
  drive.share_by_link(root);
  EXPECT_EQ(crawl(root).size(), 120u);
  EXPECT_EQ(progress_messages(),
            (std::vector<std::string>{"Scanning folder 'Shared'...", "Discovered 1 files...",
                                      "Discovered 50 files...", "Discovered 100 files..."}));
  // The last event tells of 100 files and 200 bytes although 120 files were found: no closing
  // message follows, so progress must not be taken for the result.
  EXPECT_EQ(progress_events().back(), (InspectProgress{100, 1, "Discovered 100 files...", 200}));
}

TEST_F(PublicCrawlTest, PagesThatCannotBeFetchedContributeNothing) {
  // Nothing is expected to listen on this port, so both pages fail to load. The crawl then ends
  // with an empty list instead of an error, after the scanning message has gone out.
  app.state().endpoints.drive_web = "http://127.0.0.1:1";
  EXPECT_TRUE(crawl("F").empty());
  EXPECT_EQ(progress_messages(), (std::vector<std::string>{"Scanning folder 'Shared'..."}));
}

}  // namespace
}  // namespace vantoria::testing
