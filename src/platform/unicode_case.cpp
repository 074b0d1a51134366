#include "platform/unicode_case.h"

#include <glib.h>

#include <memory>

#include "platform/utf8_text.h"

namespace vantoria {

namespace {

struct GFree {
  void operator()(char* p) const { g_free(p); }
};

// GLib's mapping is the full one of SpecialCasing.txt; it needs valid UTF-8.
template <class Map>
std::string map_case(std::string_view text, Map map) {
  const std::string valid = to_valid_utf8(text);
  const std::unique_ptr<char, GFree> mapped(map(valid.data(), static_cast<gssize>(valid.size())));
  return mapped ? std::string(mapped.get()) : valid;
}

// Length of the White_Space character at text[i], or 0.
std::size_t space_length_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r'))
    return 1;
  constexpr std::string_view kMultiByteSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  const std::string_view rest = text.substr(i);
  for (auto space : kMultiByteSpaces) {
    if (rest.starts_with(space))
      return space.size();
  }
  return 0;
}

std::size_t first_character_length(std::string_view text) {
  const auto c = static_cast<unsigned char>(text.front());
  const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(length, text.size());
}

}  // namespace

std::string unicode_upper(std::string_view text) {
  return map_case(text, g_utf8_strup);
}

std::string unicode_lower(std::string_view text) {
  return map_case(text, g_utf8_strdown);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t space = space_length_at(text, i); space > 0) {
      if (i > start)
        words.push_back(text.substr(start, i - start));
      i += space;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size())
    words.push_back(text.substr(start));
  return words;
}

std::string capitalize_first(std::string_view word) {
  if (word.empty())
    return {};
  const std::size_t first = first_character_length(word);
  return unicode_upper(word.substr(0, first)) + std::string(word.substr(first));
}

}  // namespace vantoria
