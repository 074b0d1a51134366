/*
 * Covers three groups of text helpers: random ids and their check, RFC 3339 times in UTC and local
 * time, and UTF-8 repair and trimming. The tests share no data, but the time test changes the
 * process-wide TZ variable and puts it back at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "platform/random_id.h"
#include "platform/time_text.h"
#include "platform/utf8_text.h"

namespace vantoria {
namespace {

TEST(RandomId, Version4Form) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = new_uuid_v4();
    EXPECT_TRUE(is_uuid_text(id)) << id;
    // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version; index 19 opens the
    // fourth, where the variant bits 10xx allow only 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 100 means that no id came twice.
  EXPECT_EQ(seen.size(), 100u);
  for (const char* bad :
       {"", "..", "../../etc/passwd", "11111111-2222-4333-8444-55555555555G",
        "11111111-2222-4333-8444-5555555555555", "11111111x2222-4333-8444-555555555555"}) {
    EXPECT_FALSE(is_uuid_text(bad)) << bad;
  }
}

TEST(TimeText, FractionAndOffsetForms) {
  using namespace std::chrono;
  const sys_seconds base = sys_days(year(2026) / 12 / 15) + hours(7) + minutes(5) + seconds(9);
  struct Case {
    nanoseconds fraction;
    const char* utc;
  };
  // The fraction is left out when zero, otherwise written with 3, 6 or 9 digits, the fewest that
  // lose nothing: 120 ms gives .120, not .12.
  const Case cases[] = {{nanoseconds(0), "2026-12-15T07:05:09+00:00"},
                        {milliseconds(120), "2026-12-15T07:05:09.120+00:00"},
                        {microseconds(123456), "2026-12-15T07:05:09.123456+00:00"},
                        {nanoseconds(5), "2026-12-15T07:05:09.000000005+00:00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339_utc(system_clock::time_point(base) +
                          duration_cast<system_clock::duration>(c.fraction)),
              c.utc);
  }
  const char* old_tz = std::getenv("TZ");
  setenv("TZ", "Asia/Kolkata", 1);
  // Makes the C library read the changed TZ again.
  tzset();
  EXPECT_EQ(rfc3339_local(system_clock::time_point(base)), "2026-12-15T12:35:09+05:30");
  setenv("TZ", "America/St_Johns", 1);
  tzset();
  // The offset's minutes carry its sign too: 07:05:09 less 3:30 is 03:35:09.
  EXPECT_EQ(rfc3339_local(system_clock::time_point(base)), "2026-12-15T03:35:09-03:30");
  if (old_tz)
    setenv("TZ", old_tz, 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Utf8Text, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string_view in, out;
  };
  // A surrogate's three bytes are replaced one by one, since A0 can't follow ED in valid UTF-8.
  const Case cases[] = {{"plain", "plain"},
                        {"caf\xC3\xA9", "caf\xC3\xA9"},
                        {"a\xFF"
                         "b",
                         "a\xEF\xBF\xBD"
                         "b"},
                        {"\xC3", "\xEF\xBF\xBD"},
                        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
                        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"}};                 // overlong
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
  // Both ends also carry non-ASCII blanks, U+3000 and U+00A0; the space between x and y stays.
  EXPECT_EQ(trim_unicode_space(" \t\xE3\x80\x80x y\xC2\xA0\n"), "x y");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80"), "");
}

}  // namespace
}  // namespace vantoria
