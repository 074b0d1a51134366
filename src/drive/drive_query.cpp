/*
 * Escapes text for quoted strings in Drive queries and rejects ids that cannot name an item.
 */
#include "drive/drive_query.h"

namespace vantoria {

std::string escape_drive_query_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (const char c : text) {
    if (c == '\'')
      out += '\\';
    out += c;
  }
  return out;
}

std::string escape_drive_query_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (const char c : text) {
    // An unescaped backslash at the end of the text would escape the closing quote.
    if (c == '\'' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

bool is_drive_id(std::string_view id) {
  // In a URL path "." and ".." are steps between folders, not names.
  return !id.empty() && id != "." && id != "..";
}

}  // namespace vantoria
