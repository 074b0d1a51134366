#include "platform/unicode_case.h"

#include <gtest/gtest.h>

#include "support/scoped_locale.h"

namespace vantoria {
namespace {

struct Case {
  const char* text;
  const char* upper;
  const char* lower;
};

// Full, language-independent mappings: the same under every locale.
constexpr Case kCases[] = {
    {"Ivan.Ilic@Example.COM", "IVAN.ILIC@EXAMPLE.COM", "ivan.ilic@example.com"},
    {"sid", "SID", "sid"},
    {"__Secure-1psid", "__SECURE-1PSID", "__secure-1psid"},
    {"stra\xC3\x9F"
     "e",
     "STRASSE",
     "stra\xC3\x9F"
     "e"},                                                         // ß upper-cases to SS
    {"\xC4\xB0stanbul", "\xC4\xB0STANBUL", "i\xCC\x87stanbul"},    // İ lower-cases to i + dot
    {"\xC4\xB1", "I", "\xC4\xB1"},                                 // dotless ı stays its own
    {"\xCE\x91\xCE\xA3", "\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},  // final sigma
    {"\xCE\xA3I", "\xCE\xA3I", "\xCF\x83i"},                       // sigma before a letter
    {"J\xCC\x81 \xC3\x8C", "J\xCC\x81 \xC3\x8C", "j\xCC\x81 \xC3\xAC"},  // no Lithuanian dots
};

void expect_mappings(const char* where) {
  for (const auto& c : kCases) {
    EXPECT_EQ(unicode_upper(c.text), c.upper) << where << ": " << c.text;
    EXPECT_EQ(unicode_lower(c.text), c.lower) << where << ": " << c.text;
  }
}

TEST(UnicodeCase, FullMappingWithoutALanguage) {
  expect_mappings("C locale");
}

TEST(UnicodeCase, TheProcessLocaleChangesNothing) {
  for (const char* name : {"tr_TR.UTF-8", "lt_LT.UTF-8"}) {
    const testing::ScopedLocale locale(name);
    if (!locale.active())
      GTEST_SKIP() << locale.problem();
    expect_mappings(name);
  }
}

}  // namespace
}  // namespace vantoria
