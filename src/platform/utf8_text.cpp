/*
 * Checks, repairs and trims UTF-8 text held as bytes. The validity test and the repair share one
 * sequence check, so repaired text passes the test. Trimming compares whole encoded characters and
 * returns a view into the caller's text, which must outlive it.
 */
#include "platform/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace vantoria {

namespace {

// Length of the valid UTF-8 sequence at bytes[i], or 0 when it is not one (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF).
std::size_t valid_sequence_length(std::string_view bytes, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t b0 = at(i);
  if (b0 < 0x80)
    return 1;
  std::size_t len = 0;
  // These bounds apply to the second byte only, where the forbidden ranges show: E0 80 80 would be
  // overlong, ED A0 80 a surrogate, and F4 90 80 80 above U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  // A character cut off by the end of the text is invalid; this test has to come before the reads
  // at i + 1 and beyond.
  if (i + len > bytes.size())
    return 0;
  if (at(i + 1) < lo || at(i + 1) > hi)
    return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF)
      return 0;
  }
  return len;
}

// The White_Space characters beyond ASCII, as UTF-8.
constexpr std::string_view kMultiByteSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::size_t leading_space_length(std::string_view text) {
  if (text.empty())
    return 0;
  if (is_ascii_space(text.front()))
    return 1;
  for (auto space : kMultiByteSpaces) {
    if (text.starts_with(space))
      return space.size();
  }
  return 0;
}

// Matching the end is enough: each listed space begins with a lead byte, which valid UTF-8 never
// has inside another character.
std::size_t trailing_space_length(std::string_view text) {
  if (text.empty())
    return 0;
  if (is_ascii_space(text.back()))
    return 1;
  for (auto space : kMultiByteSpaces) {
    if (text.ends_with(space))
      return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  // Both helpers return 0 for empty text, so text made only of spaces ends the loops as an empty
  // view.
  while (const std::size_t n = leading_space_length(text))
    text.remove_prefix(n);
  while (const std::size_t n = trailing_space_length(text))
    text.remove_suffix(n);
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  // Most text is ASCII: skip it eight bytes at a time.
  std::size_t i = 0;
  while (i + 8 <= bytes.size()) {
    std::uint64_t word;
    // Copied because the address need not be aligned for a 64-bit read. The mask tests the top bit
    // of all eight bytes, in either byte order; on a hit, i stays at the start of this word and
    // the loop below goes on bytewise.
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ULL)
      break;
    i += 8;
  }
  while (i < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = valid_sequence_length(bytes, i);
    if (len == 0)
      return false;
    i += len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  // Nearly all text is valid already: one fast scan and one copy.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = valid_sequence_length(bytes, i);
    // Only one byte is skipped, so a good character after a broken start survives: C3 41 becomes
    // U+FFFD and "A", while E2 82 at the end becomes two U+FFFD.
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace vantoria
