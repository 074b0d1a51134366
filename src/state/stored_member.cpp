/*
 * Cuts one top-level member's value out of JSON text without rebuilding it, so key order, escapes
 * and number spelling survive. stored_member_text moves a Scanner across the members of the outer
 * object, remembers where the matching value lies and hands that span to compact. The scanner
 * validates nothing, so the text must already have parsed.
 */
#include "state/stored_member.h"

#include "state/records_json.h"

namespace vantoria {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Walks valid JSON text; positions are offsets into it.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  [[nodiscard]] std::size_t at() const { return at_; }
  [[nodiscard]] bool done() const { return at_ >= text_.size(); }
  [[nodiscard]] char peek() const { return text_[at_]; }
  void step() { ++at_; }

  void skip_space() {
    while (!done() && is_space(peek()))
      step();
  }
  // From an opening quote to just past the closing one.
  void skip_string() {
    step();
    while (!done() && peek() != '"') {
      if (peek() == '\\')
        step();
      step();
    }
    step();
  }
  void skip_value() {
    if (peek() == '"') {
      skip_string();
      return;
    }
    if (peek() == '{' || peek() == '[') {
      int depth = 0;
      do {
        // Strings are jumped whole so that brackets inside them do not count: in [1,"]"] the depth
        // becomes 1 at the first bracket and returns to 0 only at the last.
        if (peek() == '"') {
          skip_string();
          continue;
        }
        if (peek() == '{' || peek() == '[')
          ++depth;
        else if (peek() == '}' || peek() == ']')
          --depth;
        step();
      } while (depth > 0 && !done());
      return;
    }
    // A number, true, false or null has no closing mark, so it ends before the next delimiter,
    // which stays unread for the caller.
    while (!done() && peek() != ',' && peek() != '}' && peek() != ']' && !is_space(peek()))
      step();
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// The text without the white space between its tokens.
std::string compact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      // The escaped character is copied together with its backslash, so an escaped quote leaves
      // in_string set and the spaces after it are kept.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (!is_space(c)) {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> stored_member_text(std::string_view document, std::string_view key) {
  // An editor's byte-order mark, which the parser skips too.
  if (document.starts_with(kByteOrderMark))
    document.remove_prefix(kByteOrderMark.size());
  Scanner scan(document);
  scan.skip_space();
  if (scan.done() || scan.peek() != '{')
    return std::nullopt;
  scan.step();
  // A view into the document; text is copied only once, by compact at the end.
  std::optional<std::string_view> found;
  while (true) {
    scan.skip_space();
    if (scan.done() || scan.peek() != '"')
      break;
    const std::size_t key_start = scan.at();
    scan.skip_string();
    const std::string_view key_text = document.substr(key_start, scan.at() - key_start);
    scan.skip_space();
    scan.step();  // ':'
    scan.skip_space();
    const std::size_t value_start = scan.at();
    scan.skip_value();
    // A key written with escapes names the same member as the parsed document sees it.
    const bool matches = key_text.find('\\') == std::string_view::npos
                             ? key_text.substr(1, key_text.size() - 2) == key
                             : Json::parse(key_text).get<std::string>() == key;
    if (matches)
      found = document.substr(value_start, scan.at() - value_start);
    scan.skip_space();
    if (scan.done() || scan.peek() != ',')
      break;
    scan.step();
  }
  if (!found)
    return std::nullopt;
  return compact(*found);
}

}  // namespace vantoria
