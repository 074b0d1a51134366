#include "state/json_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vantoria {
namespace {

constexpr std::string_view kIds[] = {"id"};
constexpr WatchedKeys kWatchedIds[] = {{"files[]", kIds}};

// `levels` containers, each the only value of the one around it, around `inner`.
std::string nested(std::size_t levels, std::string_view open, std::string_view close,
                   std::string_view inner = "1") {
  std::string text;
  text.reserve(levels * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < levels; ++i)
    text += open;
  text += inner;
  for (std::size_t i = 0; i < levels; ++i)
    text += close;
  return text;
}

// Containers open at once, counted without recursion.
std::size_t depth_of(const Json& value) {
  std::size_t depth = 0;
  const Json* at = &value;
  while (at->is_structured() && !at->empty()) {
    ++depth;
    at = at->is_array() ? &(*at)[0] : &at->begin().value();
  }
  return depth + (at->is_structured() ? 1 : 0);
}

// Every reader takes a document nested up to the bound and refuses one level more. A deep
// document is refused where it passes the bound, whatever follows: without a bound the copies of
// a 100,000-deep value overflowed the stack, and the strict reader's memory grew with the square
// of the depth.
TEST(JsonReader, EveryReaderBoundsNesting) {
  using Reader = std::function<std::expected<Json, std::string>(std::string_view)>;
  struct Named {
    const char* name;
    Reader parse;
  };
  const Named readers[] = {
      {"lenient", parse_json},
      {"strict", parse_json_strict},
      {"refusing watched repeats",
       [](std::string_view text) { return parse_json_refusing_repeats(text, kWatchedIds); }},
      {"discarding",
       [](std::string_view text) -> std::expected<Json, std::string> {
         Json value = parse_json_or_discarded(text);
         if (value.is_discarded())
           return std::unexpected("discarded");
         return value;
       }},
  };
  struct Case {
    const char* name;
    std::string text;
    std::size_t depth;  // of the document read, or 0 where it is refused
  };
  const std::size_t bound = kMaxJsonDepth;
  const Case cases[] = {
      {"arrays at the bound", nested(bound, "[", "]"), bound},
      {"arrays past the bound", nested(bound + 1, "[", "]"), 0},
      {"objects at the bound", nested(bound, R"({"a":)", "}"), bound},
      {"objects past the bound", nested(bound + 1, R"({"a":)", "}"), 0},
      {"both at the bound", nested(bound / 2, R"([{"id":)", "}]"), bound},
      {"both past the bound", nested(bound / 2, R"([{"id":)", "}]", "[]"), 0},
      {"an empty innermost one at the bound", nested(bound - 1, "[", "]", "{}"), bound},
      {"deep in a member", R"({"config":)" + nested(100'000, "[", "]") + "}", 0},
      {"deep objects in a list", R"({"files":[)" + nested(100'000, R"({"id":)", "}") + "]}", 0},
      {"deep and never closed", std::string(100'000, '['), 0},
  };
  for (const auto& reader : readers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
      const auto parsed = reader.parse(c.text);
      if (c.depth == 0) {
        ASSERT_FALSE(parsed);
        if (parsed.error() != "discarded") {
          EXPECT_EQ(parsed.error(), "JSON nested deeper than 512 levels");
        }
        continue;
      }
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(depth_of(*parsed), c.depth);
    }
  }
}

}  // namespace
}  // namespace vantoria
