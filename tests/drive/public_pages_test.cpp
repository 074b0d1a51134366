/*
 * Tests the functions that read Drive's public HTML pages without any network: text goes in, a
 * plain value is compared. They cover entity decoding, the folder title, the data block of the
 * folder page with the items in it, the entries of the embedded view, and the type guessed from a
 * file name. The data block is read in two steps, first out of the script string into JSON and
 * then from JSON into items, and each step has its own test. Malformed input is expected to give a
 * default, an empty list or no value.
 */
#include "drive/public_pages.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vantoria {
namespace {

// The literal is put between the quotes unchanged, so a test decides exactly which escapes the
// parser meets.
std::string folder_page_with(std::string_view literal) {
  return fmt::format("<html><script>window['_DRIVE_ivd'] = '{}';</script></html>", literal);
}

TEST(DecodeHtmlEntities, EachRuleOnceInItsOrder) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The rule for &amp; comes first, so "&amp;lt;" becomes "&lt;" and then "<". Hexadecimal and
  // unknown entities are left as they stand.
  const Case cases[] = {
      {"Holiday &amp; Photos", "Holiday & Photos"},
      {"&quot;q&quot; &#39;a&#39; &lt;b&gt;", "\"q\" 'a' <b>"},
      {"Fish &amp;lt;3", "Fish <3"},               // uncovered by &amp;, decoded by a later rule
      {"Tom &amp;amp; Jerry", "Tom &amp; Jerry"},  // no rule runs twice
      {"&nbsp;&#x27;&unknown;", "&nbsp;&#x27;&unknown;"},
      {"<script>", "<script>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_html_entities(c.text), c.expected) << c.text;
}

TEST(PublicFolderTitle, CutsTheEndingAndDecodes) {
  struct Case {
    std::string_view page;
    std::string_view expected;
  };
  // White space is trimmed before the ending is cut: " - Google Drive" becomes "- Google Drive",
  // which no longer has the leading space of the ending and so survives. One title can lose both
  // endings, and a title that is empty or never closed gives the fixed name.
  const Case cases[] = {
      {"<title>Holiday &amp; Photos \u2013 Google Drive</title>_DRIVE_ivd", "Holiday & Photos"},
      {"<title> Plain - Google Drive </title>", "Plain"},
      {"<title>A \u2013 Google Drive - Google Drive</title>", "A"},
      {"<title></title>", "Public Google Drive Folder"},
      {"<title>   \u3000</title>", "Public Google Drive Folder"},
      {"_DRIVE_ivd without a title", "Public Google Drive Folder"},
      {"<title>never closed", "Public Google Drive Folder"},
      {"<title> - Google Drive</title>", "- Google Drive"},
      {"<title>&lt;b&gt;bold&lt;/b&gt;</title>", "<b>bold</b>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(public_folder_title(c.page), c.expected) << c.page;
}

TEST(ExtractDriveIvd, UndoesTheScriptStringEscapes) {
  struct Case {
    std::string_view literal;
    std::optional<std::string_view> json;  // the value, dumped; nullopt when nothing is found
  };
  // Two layers of escapes are undone, the script string's and then JSON's. \x22 is a quote after
  // the first layer. \xZZ is not hexadecimal, so it stays as it is, and since JSON knows no \x
  // escape the whole value is refused.
  const Case cases[] = {
      {R"([\x22a\x22])", R"(["a"])"},
      {R"([\x22a\/b\x22])", R"(["a/b"])"},
      {R"([\x22\u00e9\x22])", "[\"\u00e9\"]"},
      {R"([\x22\xe9\x22])", "[\"\u00e9\"]"},  // \x gives the character, not the byte
      {R"([\x22\\n\x22])", R"(["\n"])"},      // an escaped backslash, then JSON's \n
      {R"([\x22\'\x22])", R"(["'"])"},
      {R"([\x22\u+041\x22])", R"(["A"])"},  // up to four characters, one "+" read as a sign
      {R"([1]  )", "[1]"},
      {R"([1] x)", std::nullopt},                  // only white space may follow the value
      {R"([\x22\n\x22])", R"(["\n"])"},            // a backslash before n stays two characters
      {R"([\x22\ud83d\ude00\x22])", R"(["\\"])"},  // each surrogate half: a lone backslash
      {R"([\x22\xZZ\x22])", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = extract_drive_ivd(folder_page_with(c.literal));
    if (c.json) {
      ASSERT_TRUE(value) << c.literal;
      EXPECT_EQ(value->dump(), *c.json) << c.literal;
    } else {
      EXPECT_FALSE(value) << c.literal;
    }
  }
  EXPECT_FALSE(extract_drive_ivd("no marker"));
  EXPECT_FALSE(extract_drive_ivd("window['_DRIVE_ivd'] = '[1]"));  // never closed
}

TEST(DriveIvdItems, TakesOnlyUsableItems) {
  // The items are the first element of the outer array. One needs at least four elements, so
  // "short" is dropped. A field of the wrong type does not drop its item: the name 7 and the ID 9
  // become empty strings, and the sizes -5, 1.5 and "12" become 0. The item with the empty ID
  // stays in this list; the crawl is what leaves it out.
  const auto ivd = nlohmann::json::parse(R"([[
      ["id1", ["p"], "a.bin", "application/x", 0,0,0,0,0,0,0,0,0, 100],
      ["id2", ["p"], "b.bin", "text/plain"],
      ["id3", null, 7, null, 0,0,0,0,0,0,0,0,0, -5],
      ["id4", null, "d", "x", 0,0,0,0,0,0,0,0,0, 1.5],
      ["short", null, "x"],
      "not an array",
      [9, null, "n", "m", 0,0,0,0,0,0,0,0,0, "12"]
    ], null])");
  const std::vector<DriveIvdItem> expected = {
      {"id1", "a.bin", "application/x", 100},
      {"id2", "b.bin", "text/plain", 0},
      {"id3", "", "", 0},
      {"id4", "d", "x", 0},
      {"", "n", "m", 0},
  };
  EXPECT_EQ(drive_ivd_items(ivd), expected);
  EXPECT_TRUE(drive_ivd_items(nlohmann::json::parse("[1,2]")).empty());
  EXPECT_TRUE(drive_ivd_items(nlohmann::json::parse("{}")).empty());
}

TEST(ParseFolderViewEntries, ReadsIdsTitlesAndKinds) {
  const std::string_view view =
      R"(<html><div class="flip-entries">)"
      R"(<div class="flip-entry" id="entry-F1"><a href="https://drive.google.com/drive/folders/F1">)"
      R"(<div class="flip-entry-title"> Sub &amp;lt;1&gt; </div></a></div>)"
      R"(<div class="flip-entry" id="entry-F2"><div class="drive-sprite-folder"></div></div>)"
      R"(<div class="flip-entry" no id here><div class="flip-entry-title">skipped</div></div>)"
      R"(<div class="flip-entry" id="entry-X1"><a href="/file/d/X1/view">)"
      R"(<div class="flip-entry-title"><b>bold</b></div></a></div>)"
      R"(<div class="flip-entry" id="entry-X2"><div class="flip-entry-title">&#39;q&#39;)";
  // F2 has no folder link and counts as a folder through its sprite class. Without a title element
  // the name is made from the ID, as in item_F2, but a title element that is there and empty, as
  // for X1, gives an empty name.
  const std::vector<FolderViewEntry> expected = {
      {"F1", "Sub <1>", true},
      {"F2", "item_F2", true},
      {"X1", "", false},  // the title runs to the next "<"
      {"X2", "'q'", false},
  };
  EXPECT_EQ(parse_folder_view_entries(view), expected);
  // "flip-entry-title" begins like "flip-entry" but opens no entry.
  EXPECT_TRUE(parse_folder_view_entries("<div class=\"flip-entry-title\">x</div>").empty());
  // An id attribute cut off by the end of the page still gives its ID.
  EXPECT_EQ(parse_folder_view_entries(R"(<p class="flip-entry" id="entry-abc)"),
            (std::vector<FolderViewEntry>{{"abc", "item_abc", false}}));
}

TEST(GuessMimeType, FromTheNameInLowerCase) {
  struct Case {
    std::string_view name;
    std::string_view type;
  };
  // The dot belongs to the ending: ".png" matches and "png" does not.
  const Case cases[] = {
      {"a.jpg", "image/jpeg"},
      {"A.JPEG", "image/jpeg"},
      {"p.Png", "image/png"},
      {"v.mp4", "video/mp4"},
      {"v.MOV", "video/quicktime"},
      {"d.pdf", "application/pdf"},
      {"z.zip", "application/zip"},
      {".png", "image/png"},
      {"png", "application/octet-stream"},
      {"a.tar.gz", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"jpg", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(guess_mime_type(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace vantoria
