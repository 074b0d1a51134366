/*
 * Checks URL text handling against tables of exact results: percent-encoding, form bodies, the two
 * decoders, and the reading of an origin and a loopback answer from a URL.
 */
#include "net/url_encoding.h"

#include <gtest/gtest.h>

namespace vantoria::net {
namespace {

TEST(UrlEncoding, PercentEncodeKeepsOnlyUnreserved) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // Encoding goes byte by byte, so the two UTF-8 bytes of one letter give two escapes. The
  // explicit length 2 keeps the NUL byte, at which a view made from the bare literal would end.
  constexpr Case cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a%20b"},
      {"a+b/c?d=e&f#g", "a%2Bb%2Fc%3Fd%3De%26f%23g"},
      {"'name'", "%27name%27"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string_view("\0\x7F", 2), "%00%7F"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.input), c.expected) << c.input;
  }
}

TEST(UrlEncoding, FormEncodeUsesPlusForSpace) {
  EXPECT_EQ(
      form_encode({{"grant_type", "authorization_code"},
                   {"redirect uri", "http://127.0.0.1:8080/cb?x=1 2"},
                   {"empty", ""}}),
      "grant_type=authorization_code&redirect+uri=http%3A%2F%2F127.0.0.1%3A8080%2Fcb%3Fx%3D1+2"
      "&empty=");
  EXPECT_EQ(form_encode({}), "");
}

// Lenient decoding: a broken escape stays as written; only form_decode reads "+" as a space.
TEST(UrlEncoding, PercentAndFormDecode) {
  struct Case {
    std::string_view input;
    std::string_view percent;
    std::string_view form;
  };
  // In "%%41" the first "%" is not followed by two hex digits and stays, then "%41" becomes "A",
  // which gives "%A".
  constexpr Case cases[] = {
      {"a%20b+c", "a b+c", "a b c"},      {"%2B%2b", "++", "++"},
      {"%C3%A9", "\xC3\xA9", "\xC3\xA9"}, {"%FF", "\xFF", "\xFF"},
      {"%ZZ%4", "%ZZ%4", "%ZZ%4"},        {"%%41", "%A", "%A"},
      {"100%", "100%", "100%"},           {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.input), c.percent) << c.input;
    EXPECT_EQ(form_decode(c.input), c.form) << c.input;
  }
}

TEST(UrlEncoding, OriginAndLoopback) {
  struct Case {
    std::string_view url;
    std::string_view origin;
    bool loopback;
  };
  constexpr Case cases[] = {
      {"https://www.googleapis.com/drive/v3/files?q=1", "https://www.googleapis.com", false},
      {"HTTPS://Drive.Google.COM:443/x", "https://drive.google.com", false},
      {"https://example.com:8443", "https://example.com:8443", false},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080", true},
      {"http://127.9.8.7/", "http://127.9.8.7", true},
      {"http://localhost:80/", "http://localhost", true},
      {"http://[::1]:9000/x", "http://[::1]:9000", true},
      {"http://128.0.0.1/", "http://128.0.0.1", false},
      {"http://127.0.0.1.example.com/", "http://127.0.0.1.example.com", false},
      {"http://localhost.example.com/", "http://localhost.example.com", false},
      {"ftp://127.0.0.1/", "", false},
      {"not a url", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
    EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
  }
}

}  // namespace
}  // namespace vantoria::net
