/*
 * Checks from one table that a status number becomes the code followed by its phrase, and that a
 * code without a known phrase still gives a text with a placeholder.
 */
#include "net/http_status.h"

#include <gtest/gtest.h>

namespace vantoria::net {
namespace {

TEST(HttpStatus, CodeAndStandardPhrase) {
  struct Case {
    long status;
    std::string_view text;
  };
  constexpr Case cases[] = {
      {200, "200 OK"},
      {203, "203 Non Authoritative Information"},
      {404, "404 Not Found"},
      {416, "416 Range Not Satisfiable"},
      {425, "425 Too Early"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(status_with_reason(c.status), c.text) << c.status;
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  // A code without a phrase gives no value here; the placeholder appears only in the combined
  // text.
  EXPECT_FALSE(reason_phrase(0));
}

}  // namespace
}  // namespace vantoria::net
