/*
 * Checks the functions that turn text and response headers into values: query escaping, ID and
 * decimal rules, and the name, size and type of a probed file. They are called directly, with no
 * app or fake Drive, and most cases sit in tables of input and expected result. The header tests
 * build their input with head_with.
 */
#include "drive/drive_query.h"

#include <gtest/gtest.h>

#include "drive/public_metadata.h"
#include "net/url_encoding.h"
#include "platform/ascii_text.h"

namespace vantoria {
namespace {

TEST(DriveQuery, EscapesAndEncodings) {
  // The first function escapes apostrophes only; the second also doubles backslashes, so a\b
  // becomes a\\b.
  EXPECT_EQ(escape_drive_query_quotes(R"(it's a\b)"), R"(it\'s a\b)");
  EXPECT_EQ(escape_drive_query_literal(R"(it's a\b)"), R"(it\'s a\\b)");
  EXPECT_EQ(escape_drive_query_literal(R"(end\)"), R"(end\\)");
  // Form encoding turns a space into a plus and leaves * - . _ alone, yet encodes the tilde. Text
  // outside ASCII is encoded byte by byte, so C3 A9 gives %C3%A9.
  EXPECT_EQ(net::form_serialize_value("a b*-._~'\\/&+=#\xC3\xA9"),
            "a+b*-._%7E%27%5C%2F%26%2B%3D%23%C3%A9");
  // "." and ".." are refused because they are relative segments in a URL path; "..." has no such
  // meaning and passes.
  EXPECT_FALSE(is_drive_id(""));
  EXPECT_FALSE(is_drive_id("."));
  EXPECT_FALSE(is_drive_id(".."));
  EXPECT_TRUE(is_drive_id("..."));
  EXPECT_TRUE(is_drive_id("1AbC"));
}

// The one decimal rule behind the API crawl's "size" texts, the explorer's sizes and the probe.
TEST(DriveQuery, DecimalSizes) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  // The accepted form is one optional plus and then digits up to the end of the text, with leading
  // zeros allowed. One above the 64-bit maximum gives nullopt instead of wrapping to 0.
  const Case cases[] = {
      {"1048576", 1048576},
      {"+12", 12},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_decimal_u64(c.text), c.value) << c.text;
  // Plain unsigned addition would wrap here and give 3.
  EXPECT_EQ(saturating_add(UINT64_MAX - 1, 5), UINT64_MAX);
  EXPECT_EQ(saturating_add(2, 3), 5u);
}

net::ResponseHead head_with(std::vector<net::Header> headers) {
  return net::ResponseHead{.status = 206, .headers = std::move(headers)};
}

TEST(ProbeHeaders, NameFromContentDisposition) {
  struct Case {
    std::string_view disposition;  // empty: no header
    std::string_view name;
  };
  // filename* beats filename even when it comes second, and a malformed one falls back to
  // filename. Its value is read like form data: a plus is a space, "x=y.txt" keeps only "x", and
  // "a&&b" joins to "ab". A broken escape such as %ZZ stays as text, while the invalid byte FF
  // becomes U+FFFD. With no usable name the result is "file_" plus the ID.
  const Case cases[] = {
      {"attachment; filename=report.pdf; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf",
       "r\u00e9sum\u00e9.pdf"},
      {"filename=\"a b.txt\"", "a b.txt"},
      {"attachment; filename*=UTF-8''a+b.txt", "a b.txt"},
      {"attachment; filename*=UTF-8''x=y.txt", "x"},
      {"attachment; filename*=UTF-8''a&&b", "ab"},
      {"attachment; filename*=UTF-8''%ZZ%41", "%ZZA"},
      {"attachment; filename*=UTF-8''%FF.bin", "\uFFFD.bin"},
      {"attachment; filename*=noquotes; filename=plain.txt", "plain.txt"},
      {"attachment; filename*=UTF-8''", "file_ID1"},
      {"attachment; filename=\"\"", "file_ID1"},
      {"attachment", "file_ID1"},
      {"", "file_ID1"},
  };
  for (const auto& c : cases) {
    const auto head = c.disposition.empty()
                          ? head_with({})
                          : head_with({{"Content-Disposition", std::string(c.disposition)}});
    EXPECT_EQ(probe_file_name(head, "ID1"), c.name) << c.disposition;
  }
  // A value that is not visible ASCII counts as absent.
  EXPECT_EQ(probe_file_name(head_with({{"Content-Disposition", "filename=caf\xC3\xA9"}}), "ID1"),
            "file_ID1");
}

TEST(ProbeHeaders, SizeFromContentRangeThenLength) {
  struct Case {
    std::vector<net::Header> headers;
    std::optional<std::string> size;
  };
  // The total after the slash in Content-Range wins. If it is "*", too large or missing,
  // Content-Length is tried under the same decimal rule. The result is the number written afresh,
  // so "+0042" gives "42".
  const Case cases[] = {
      {{{"Content-Range", "bytes 0-0/2048"}}, "2048"},
      {{{"Content-Range", "bytes 0-0/+0042"}}, "42"},
      {{{"Content-Range", "bytes 0-0/*"}, {"Content-Length", "1"}}, "1"},
      {{{"Content-Range", "bytes 0-0/99999999999999999999"}, {"Content-Length", "7"}}, "7"},
      {{{"Content-Range", "bytes 0-0"}, {"Content-Length", "x"}}, std::nullopt},
      {{{"Content-Length", "12345"}}, "12345"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(probe_size(head_with(c.headers)), c.size);
}

TEST(ProbeHeaders, TypeIsTheWholeValue) {
  // Parameters such as the charset are kept. An empty value stays empty, but a missing header or
  // one with a control byte gives the default type.
  EXPECT_EQ(probe_mime_type(head_with({{"Content-Type", "text/html; charset=utf-8"}})),
            "text/html; charset=utf-8");
  EXPECT_EQ(probe_mime_type(head_with({})), "application/octet-stream");
  EXPECT_EQ(probe_mime_type(head_with({{"Content-Type", ""}})), "");
  EXPECT_EQ(probe_mime_type(head_with({{"Content-Type", "a\x01"}})), "application/octet-stream");
}

}  // namespace
}  // namespace vantoria
