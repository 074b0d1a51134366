#include "platform/local_names.h"

#include <array>

#include "platform/utf8_text.h"

namespace vantoria {

namespace {

// Decodes one scalar value of valid UTF-8 at `pos`; advances `pos`.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t value = length == 1   ? lead
                   : length == 2 ? (lead & 0x1F)
                   : length == 3 ? (lead & 0x0F)
                                 : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i)
    value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += length;
  return value;
}

bool is_replaced(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
    return true;
  // Bidirectional marks, embeddings, overrides and isolates: they make a name show a false
  // extension ("report" U+202E "fdp.sh" shows as "reporths.pdf", U+200F "pdf" U+200F ".sh" as
  // "sh.pdf" where a file manager picks the direction itself).
  if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
      (c >= 0x2066 && c <= 0x2069))
    return true;
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// White space that can still be in a name once control characters are gone.
bool is_white_space(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of `text` without the white-space scalar values at its end.
std::size_t without_trailing_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t pos = start;
    if (!is_white_space(next_code_point(text, pos)))
      break;
    end = start;
  }
  return end;
}

bool is_reserved_device_name(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                      "NUL", "CONIN$", "CONOUT$"};
  for (const auto name : kPlain) {
    if (upper == name)
      return true;
  }
  if (!upper.starts_with("COM") && !upper.starts_with("LPT"))
    return false;
  const std::string_view suffix = std::string_view(upper).substr(3);
  if (suffix.size() == 1)
    return suffix[0] >= '1' && suffix[0] <= '9';
  // Superscript one, two and three.
  return suffix == "\u00B9" || suffix == "\u00B2" || suffix == "\u00B3";
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  const std::string valid = to_valid_utf8(name);
  std::string safe;
  safe.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t start = pos;
    if (is_replaced(next_code_point(valid, pos)))
      safe += '_';
    else
      safe.append(valid, start, pos - start);
  }

  std::string_view trimmed = safe;
  while (!trimmed.empty() && trimmed.front() == ' ')
    trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '.'))
    trimmed.remove_suffix(1);
  if (trimmed.empty())
    return "Untitled";

  std::string_view stem = trimmed.substr(0, trimmed.find('.'));
  stem = stem.substr(0, without_trailing_white_space(stem));
  if (!stem.empty() && is_reserved_device_name(stem))
    return "_" + std::string(trimmed);
  return std::string(trimmed);
}

std::string local_file_name(std::string_view name) {
  std::string safe = sanitize_file_name(name);
  if (safe.size() <= kMaxNameBytes)
    return safe;
  std::string fitted = sanitize_file_name(fit_name_length(safe));
  // The mark of a reserved name can take it a byte over; cut once more, the mark stays in front.
  return fitted.size() <= kMaxNameBytes ? fitted : fit_name_length(fitted);
}

std::string fit_path_components(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  while (true) {
    const auto slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (component.size() > kMaxNameBytes)
      out += local_file_name(component);
    else
      out += component;
    if (slash == std::string_view::npos)
      break;
    out += '/';
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace vantoria
