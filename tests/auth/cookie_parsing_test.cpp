/*
 * Checks the pure text functions behind cookie sign-in, mostly with tables of inputs and exact
 * expected results. Pasted text becomes a cookie map, whatever its format; the map is then tested
 * for a session cookie and for control characters, and joined into a header. Whole maps are
 * compared, so a cookie too many fails a case just as a missing one does. A separate table covers
 * the display name made from an email address.
 */
#include "auth/cookie_parsing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scoped_locale.h"

namespace vantoria {
namespace {

TEST(CookieParsing, ExportFormats) {
  struct Case {
    const char* what;
    std::string text;
    CookieMap cookies;
  };
  // Array entries without a string name and a string value are skipped, and object values are
  // trimmed and dropped when empty or not strings. The third row is valid JSON without a usable
  // cookie, so it is cut at `;` instead: `{"SID=from` gives the name `{"SID`, and the rest has no
  // `=` and is dropped. A Netscape line needs seven tab fields; an eighth is ignored, and with six
  // the line is split at its first `=`, tabs and all.
  const Case cases[] = {
      {"extension JSON array",
       R"([{"domain":".google.com","name":"SID","value":"s1","path":"/"},)"
       R"({"domain":"accounts.google.com","name":"other","value":"o"},{"name":"x"},7,)"
       R"({"name":"n","value":3}])",
       {{"SID", "s1"}, {"other", "o"}}},
      {"JSON object",
       R"({"SID":"s","HSID":" h ","n":5,"a":["x"],"empty":""})",
       {{"SID", "s"}, {"HSID", "h"}}},
      {"JSON that gives nothing is read as lines", R"({"SID=from;line":1})", {{"{\"SID", "from"}}},
      {"Netscape file",
       "# Netscape HTTP Cookie File\n# .google.com\tTRUE\t/\tTRUE\t0\tOLD\to\n"
       ".google.com\tTRUE\t/\tTRUE\t1999999999\tSID\tsid-value\n"
       ".google.com\tTRUE\t/\tFALSE\t0\tSAPISID\tsap/isid\textra\n\n",
       {{"SID", "sid-value"}, {"SAPISID", "sap/isid"}}},
      {"Netscape file of a browser export, HttpOnly cookies marked",
       "# Netscape HTTP Cookie File\n"
       "# https://curl.se/docs/http-cookies.html\n"
       "#HttpOnly_.google.com\tTRUE\t/\tTRUE\t1999999999\tHSID\th-value\n"
       "#HttpOnly_.google.com\tTRUE\t/\tTRUE\t1999999999\t__Secure-1PSID\tp-value\n"
       ".google.com\tTRUE\t/\tFALSE\t1999999999\tNID\tn-value\n"
       "#HttpOnly_ not a cookie line\n",
       {{"HSID", "h-value"}, {"__Secure-1PSID", "p-value"}, {"NID", "n-value"}}},
      {"header text on one line",
       "SID=a; HSID=b;;junk; c = d=e ",
       {{"SID", "a"}, {"HSID", "b"}, {"c", "d=e"}}},
      {"header text on lines", "SID=a;\r\n HSID=b\r\n", {{"SID", "a"}, {"HSID", "b"}}},
      {"mixed lines",
       ".google.com\tTRUE\t/\tTRUE\t0\tSID\tnet\nHSID=hdr",
       {{"SID", "net"}, {"HSID", "hdr"}}},
      {"the later of two wins", "SID=first; SID=second", {{"SID", "second"}}},
      {"six tab fields are header text", "a\tb\tc\td\te\tSID=v", {{"a\tb\tc\td\te\tSID", "v"}}},
      {"nothing", "# only a comment\n  \n=v; n=", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_cookie_text(c.text), c.cookies) << c.what;
}

// A whole browser's export holds every site's cookies: only Google's go on. Header text names no
// site and stays whole.
TEST(CookieParsing, OnlyGooglesCookiesWhereTheExportNamesDomains) {
  struct Case {
    const char* what;
    std::string text;
    CookieMap cookies;
  };
  // Builds one Netscape line of seven tab-separated fields. The domain comes first, so a caller
  // can put `#HttpOnly_` in front of it.
  const auto line = [](const char* domain, const char* name, const char* value) {
    return fmt::format("{}\tTRUE\t/\tTRUE\t1999999999\t{}\t{}\n", domain, name, value);
  };
  // A domain passes if it is `google.com` or ends in `.google.com`, in any case; `.notgoogle.com`,
  // `google.com.evil.example` and `.google.co.uk` do not. A domain that is not a string, like 7,
  // drops the cookie instead of counting as no site. Cookies naming no site are kept but yield to
  // Google's, tested with Google's first in the JSON row and last in the mixed paste. The value
  // `a=b; c=d` would produce two cookies if refused JSON were read again as header text.
  const Case cases[] = {
      {"Netscape export of a whole browser",
       line(".google.com", "SID", "g") + line("#HttpOnly_bank.example", "session", "secret") +
           line("drive.google.com", "OSID", "d") + line(".GOOGLE.COM", "HSID", "h") +
           line("google.com", "NID", "n") + line(".notgoogle.com", "APISID", "x") +
           line("google.com.evil.example", "SSID", "x") + line(".google.co.uk", "SAPISID", "x"),
       {{"SID", "g"}, {"OSID", "d"}, {"HSID", "h"}, {"NID", "n"}}},
      {"another site's cookie of the same name never replaces Google's",
       line(".google.com", "SID", "g") + line(".youtube.example", "SID", "y"),
       {{"SID", "g"}}},
      {"JSON export of a whole browser",
       R"([{"domain":".bank.example","name":"SID","value":"b"},)"
       R"({"domain":".google.com","name":"SID","value":"g"},)"
       R"({"domain":".bank.example","name":"token","value":"t"},)"
       R"({"domain":7,"name":"HSID","value":"h"}])",
       {{"SID", "g"}}},
      {"the site under host, host_key or Domain, in any case",
       R"([{"host":".bank.example","name":"SID","value":"b"},)"
       R"({"host_key":".bank.example","name":"HSID","value":"b"},)"
       R"({"Domain":".bank.example","name":"SSID","value":"b"},)"
       R"({"HOST":"bank.example","name":"APISID","value":"b"},)"
       R"({"Host_Key":".google.com","name":"SAPISID","value":"g"},)"
       R"({"host":"drive.google.com","name":"OSID","value":"g"}])",
       {{"SAPISID", "g"}, {"OSID", "g"}}},
      {"a cookie naming two sites is Google's only when both are",
       R"([{"domain":".google.com","host":".bank.example","name":"SID","value":"b"},)"
       R"({"host":".google.com","DOMAIN":7,"name":"HSID","value":"b"},)"
       R"({"host":".google.com","domain":"google.com","name":"NID","value":"g"}])",
       {{"NID", "g"}}},
      {"Google's wins over a cookie that names no site, whatever the order",
       R"([{"domain":".google.com","name":"SID","value":"g"},{"name":"SID","value":"u"},)"
       R"({"name":"HSID","value":"u"}])",
       {{"SID", "g"}, {"HSID", "u"}}},
      {"Google's wins over header text in a mixed paste",
       "SID=header\n" + line(".google.com", "SID", "g"),
       {{"SID", "g"}}},
      {"JSON of another site only is not read again as header text",
       R"([{"domain":"bank.example","name":"SID","value":"a=b; c=d"}])",
       {}},
      {"header text is kept whole", "SID=a; bank_session=b", {{"SID", "a"}, {"bank_session", "b"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_cookie_text(c.text), c.cookies) << c.what;
}

// Shared by the two locale tests below; `where` tells in a failure message which of them ran it.
void expect_session_cookie_rule(const char* where) {
  struct Case {
    const char* name;
    bool session;
  };
  // Case does not matter. `x3psidTS` shows that the `3PSID` kind is found inside a longer name,
  // while `SIDCC`, `OSID` and `__Secure-1PAPISID` show that merely containing `SID` or `APISID` is
  // not enough.
  const Case cases[] = {
      {"SID", true},      {"HSID", true},
      {"SSID", true},     {"APISID", true},
      {"SAPISID", true},  {"sid", true},
      {"sapisid", true},  {"__Secure-1PSID", true},
      {"x3psidTS", true}, {"__Secure-1PAPISID", false},
      {"NID", false},     {"SIDCC", false},
      {"OSID", false},
  };
  // Each map holds a single cookie, so the answer depends on that name alone.
  for (const auto& c : cases)
    EXPECT_EQ(has_session_cookie({{c.name, "v"}}), c.session) << where << ": " << c.name;
}

TEST(CookieParsing, SessionCookieRequirement) {
  expect_session_cookie_rule("C locale");
}

// Upper-casing "sid" must give "SID" there too, not "S\u0130D".
TEST(CookieParsing, SessionCookieRequirementUnderATurkishLocale) {
  // A named object, because a temporary would be destroyed at the end of this line, before the
  // rule is checked.
  const testing::ScopedLocale turkish("tr_TR.UTF-8");
  // A machine without this locale installed cannot run the check, so the test is skipped there
  // with the reason instead of failing.
  if (!turkish.active())
    GTEST_SKIP() << turkish.problem();
  expect_session_cookie_rule("tr_TR.UTF-8");
}

TEST(CookieParsing, HeaderAndControlCharacters) {
  const CookieMap map = {{"HSID", "h"}, {"SID", "s"}};
  // The separator stands between cookies only; there is none after the last.
  EXPECT_EQ(cookie_header(map), "HSID=h; SID=s");
  // A tab is the one control character let through in these cases.
  EXPECT_FALSE(has_control_character({{"SID", "a\tb"}}));
  EXPECT_TRUE(has_control_character({{"SID", "a\nb"}}));
  EXPECT_TRUE(has_control_character({{"SID", "a\rb"}}));
  // The length is given because a string built from the bare literal would end at the NUL, leaving
  // `S` with nothing to detect. It also shows that names are checked, not just values.
  EXPECT_TRUE(has_control_character({{std::string("S\0D", 3), "v"}}));
  EXPECT_TRUE(has_control_character({{"SID", "\x7F"}}));
  // Bytes from 0x80 up are not control characters. Where `char` is signed they are negative, so a
  // plain `< 0x20` comparison would wrongly report them.
  EXPECT_FALSE(has_control_character({{"SID", "caf\xC3\xA9"}}));
}

TEST(CookieParsing, DisplayName) {
  struct Case {
    const char* email;
    const char* name;
  };
  // The local part is split at dots, empty parts are dropped and each remaining part gets a
  // capital, so `..ann...lee.` gives `Ann Lee`; `_`, `-` and `+` do not split. With no part left
  // the name falls back to `Google User`. The last row has a multi-byte space, which comes out as
  // a plain one. One literal is broken in two after its hex escape, since the `a` that follows
  // would otherwise be read as another hex digit.
  const Case cases[] = {
      {"ann.lee@example.com", "Ann Lee"},
      {"ann_lee@example.com", "Ann_lee"},
      {"a-b+c@x", "A-b+c"},
      {"..ann...lee.@x", "Ann Lee"},
      {"@example.com", "Google User"},
      {"...@x", "Google User"},
      {"\xC3\x9F"
       "a.\xC3\xA9mile@x",
       "SSa \xC3\x89mile"},  // full mapping: one letter to two
      {"jean\xE3\x80\x80luc@x", "Jean Luc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(display_name_from_email(c.email), c.name) << c.email;
}

}  // namespace
}  // namespace vantoria
