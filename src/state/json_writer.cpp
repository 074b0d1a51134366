/*
 * Appends compact JSON to a string that the caller owns. One flag, need_comma_, carries all the
 * state between calls: each value passes through separate(), which writes a comma when a sibling
 * came before, while the openers and key() clear the flag and the closers set it. The caller keeps
 * the order right, with a key before each member's value and an end for each begin. Strings are
 * scanned eight bytes at a time, so that text without escapes is copied in whole runs.
 */
#include "state/json_writer.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "platform/utf8_text.h"

namespace vantoria {

namespace {

// Bytes that need an escape: control characters, the quotation mark and the backslash.
constexpr auto kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// Whether any of eight bytes needs an escape (below 0x20, '"' or '\').
inline bool word_needs_escape(std::uint64_t w) {
  // Tests eight bytes with one subtraction each: 0x1F - 0x20 gives 0xFF, whose high bit marks the
  // byte, while `& ~w` drops bytes from 0x80 up, so UTF-8 is not marked. A borrow can only start
  // in a byte that is marked itself, so the answer for the whole word is exact. XOR with a
  // repeated character turns its matches into zero bytes.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return (below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

inline bool word_is_plain(std::uint64_t w) {
  // Bytes from 0x80 up must leave the fast path, because string() writes plain text without a
  // UTF-8 check.
  return (w & 0x8080808080808080ULL) == 0 && !word_needs_escape(w);
}

// Whether the text is ASCII that needs no escape: the common case, written with one append.
bool is_plain_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // memcpy, since the text may start at any alignment; byte order does not matter to a test of
    // any byte.
    std::memcpy(&word, text.data() + i, 8);
    if (!word_is_plain(word)) return false;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || kNeedsEscape[c]) return false;
  }
  return true;
}

// Index of the first byte at or after `from` that needs an escape, or text.size().
std::size_t next_escape(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // The word test does not tell which byte it was, so the byte loop below finds the exact index.
    if (word_needs_escape(word)) break;
    i += 8;
  }
  while (i < text.size() && !kNeedsEscape[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = next_escape(text, 0); i < text.size(); i = next_escape(text, i + 1)) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Copies the untouched run before the escape. For a"b the run is a, then \" is written, and b
    // follows as the tail after the loop.
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

void append_digits(std::string& out, std::uint64_t value) {
  // Digits come out lowest first and are written back to front. The largest 64-bit value has 20
  // digits, and do-while lets 0 give one digit.
  std::array<char, 24> digits;
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0)
    out.push_back(digits[--n]);
}

}  // namespace

void JsonWriter::separate() {
  if (need_comma_)
    out_.push_back(',');
  need_comma_ = true;
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  // The closed container is itself a value of its parent, so a sibling after it needs a comma.
  // That is why one flag serves every depth without a stack.
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  // Member names are the program's own ASCII words: nothing to escape.
  out_.append(need_comma_ ? ",\"" : "\"");
  out_.append(name);
  out_.append("\":");
  // The comma went before the name; the value must follow the colon directly.
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  if (is_plain_ascii(text)) {
    out_.push_back('"');
    out_.append(text);
    out_.push_back('"');
  } else if (is_valid_utf8(text)) {
    append_escaped(out_, text);
  } else {
    append_escaped(out_, to_valid_utf8(text));
  }
  return *this;
}

JsonWriter& JsonWriter::optional_string(const std::optional<std::string>& text) {
  return text ? string(*text) : null();
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
  separate();
  append_digits(out_, value);
  return *this;
}

JsonWriter& JsonWriter::signed_number(std::int64_t value) {
  separate();
  if (value < 0)
    out_.push_back('-');
  // The magnitude in unsigned arithmetic: the lowest value has no positive counterpart.
  const auto magnitude = static_cast<std::uint64_t>(value);
  // For -5 the cast gives 2^64 - 5, and inverting and adding one gives 5.
  append_digits(out_, value < 0 ? ~magnitude + 1 : magnitude);
  return *this;
}

JsonWriter& JsonWriter::optional_number(const std::optional<std::uint64_t>& value) {
  return value ? number(*value) : null();
}

JsonWriter& JsonWriter::boolean(bool value) {
  separate();
  out_.append(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_.append("null");
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_.append(json);
  return *this;
}

std::string json_quote(std::string_view text) {
  std::string out;
  JsonWriter(out).string(text);
  return out;
}

}  // namespace vantoria
