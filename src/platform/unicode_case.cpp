#include "platform/unicode_case.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <span>

#include "platform/utf8_text.h"

namespace vantoria {

namespace {

struct GFree {
  void operator()(char* p) const { g_free(p); }
};

struct Replacement {
  std::string_view from;
  std::string_view to;
};

// GLib's full mapping (SpecialCasing.txt) follows the process locale for the few letters whose
// case depends on the language: Turkish and Azeri dotted and dotless i, Lithuanian dots above.
// Mapping those letters first, the language-independent way, leaves GLib nothing to decide.
constexpr Replacement kUpperFirst[] = {
    {"i", "I"},
};
constexpr Replacement kLowerFirst[] = {
    {"I", "i"},
    {"J", "j"},
    {"\xC4\xAE", "\xC4\xAF"},          // Į -> į
    {"\xC3\x8C", "\xC3\xAC"},          // Ì -> ì
    {"\xC3\x8D", "\xC3\xAD"},          // Í -> í
    {"\xC4\xA8", "\xC4\xA9"},          // Ĩ -> ĩ
    {"\xC4\xB0", "i\xCC\x87"},         // İ -> i + combining dot above
    {"\xEF\xBC\xA9", "\xEF\xBD\x89"},  // fullwidth I -> fullwidth i
};

std::string replace_each(std::string_view text, std::span<const Replacement> table) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    const auto found =
        std::ranges::find_if(table, [&](const Replacement& r) { return rest.starts_with(r.from); });
    if (found != std::end(table)) {
      out += found->to;
      i += found->from.size();
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

// GLib's mapping needs valid UTF-8.
template <class Map>
std::string map_case(std::string_view text, std::span<const Replacement> first, Map map) {
  const std::string valid = replace_each(to_valid_utf8(text), first);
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
  return map_case(text, kUpperFirst, g_utf8_strup);
}

std::string unicode_lower(std::string_view text) {
  return map_case(text, kLowerFirst, g_utf8_strdown);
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
