/*
 * Extracts names, types, sizes and IDs from the text of public Drive pages by searching for fixed
 * markers, without a full HTML parser. For the folder page, extract_drive_ivd() cuts out a script
 * string, undoes its escapes and parses the result as JSON, which drive_ivd_items() then reads by
 * array position. For the embedded view, parse_folder_view_entries() splits the text at each entry
 * marker and searches within the pieces. Nothing here keeps state, and absent markers lead to an
 * empty result or a default name.
 */
#include "drive/public_pages.h"

#include <array>
#include <utility>

#include "platform/ascii_text.h"
#include "platform/utf8_text.h"
#include "state/json_reader.h"

namespace vantoria {

namespace {

// Builds the result in one pass, so inserted text is not searched again for `from`. `from` must
// not be empty, or the search would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  // A match always moves `start` past zero, so zero means nothing was found and the text can stay
  // as it is.
  if (start == 0)
    return;
  out.append(text, start);
  text = std::move(out);
}

// Picks one to four bytes by the size of the code point: U+00E9 is below 0x800 and becomes C3 A9.
// The caller keeps surrogates out.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// An optional "+" then one or more hexadecimal digits.
std::optional<std::uint32_t> parse_hex(std::string_view text) {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = hex_digit_value(c);
    if (digit < 0)
      return std::nullopt;
    // Cannot overflow with the present caller, which passes at most four digits.
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Undoes the escapes of a script string literal as the folder page writes it.
std::string unescape_script_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash at the very end has nothing to escape and is copied.
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    const char kind = text[i + 1];
    if (kind == '"' || kind == '\'' || kind == '/' || kind == '\\') {
      out += kind;
      ++i;
    } else if (kind == 'x' || kind == 'u') {
      const std::size_t width = kind == 'x' ? 2 : 4;
      const std::string_view digits = text.substr(i + 2, width);
      const auto code = parse_hex(digits);
      // Surrogates are excluded because UTF-8 cannot encode them; two digits cannot reach that
      // range.
      const bool valid = code && (kind == 'x' || ((*code < 0xD800 || *code > 0xDFFF)));
      if (valid)
        append_utf8(out, static_cast<char32_t>(*code));
      else
        out += '\\';
      // Steps over the kind letter and the digits actually there, which may be fewer than `width`
      // at the end of the text. The loop's own increment covers the backslash.
      i += 1 + digits.size();
    } else {
      // Other escapes, such as "\n", keep their backslash so that the JSON parser can decode them
      // afterwards.
      out += c;
      out += kind;
      ++i;
    }
  }
  return out;
}

// The index must lie within the array; the pointer refers into `item` and is null when the value
// is not text.
const std::string* text_at(const nlohmann::json& item, std::size_t index) {
  const auto& value = item[index];
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEntities = {{
      {"&amp;", "&"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&lt;", "<"},
      {"&gt;", ">"},
  }};
  std::string out(text);
  if (out.find('&') == std::string::npos)
    return out;
  for (const auto& [entity, replacement] : kEntities)
    replace_all(out, entity, replacement);
  return out;
}

std::string public_folder_title(std::string_view page) {
  const std::size_t open = page.find("<title>");
  if (open == std::string_view::npos)
    return std::string(kPublicFolderDefaultName);
  // 7 is the length of "<title>".
  const std::size_t start = open + 7;
  const std::size_t close = page.find("</title>", start);
  if (close == std::string_view::npos)
    return std::string(kPublicFolderDefaultName);
  std::string_view title = trim_unicode_space(page.substr(start, close - start));
  // The three bytes are an en dash in UTF-8. Both this and the hyphen form below are cut, so
  // "Photos - Google Drive" becomes "Photos".
  if (const auto at = title.find(" \xE2\x80\x93 Google Drive"); at != std::string_view::npos)
    title = title.substr(0, at);
  if (const auto at = title.find(" - Google Drive"); at != std::string_view::npos)
    title = title.substr(0, at);
  const std::string decoded = decode_html_entities(title);
  // Trimmed again because cutting the ending can leave spaces behind; a title with nothing left
  // gets the default name.
  const std::string_view name = trim_unicode_space(decoded);
  return name.empty() ? std::string(kPublicFolderDefaultName) : std::string(name);
}

std::optional<nlohmann::json> extract_drive_ivd(std::string_view page) {
  constexpr std::string_view kMarker = "window['_DRIVE_ivd'] = '";
  const std::size_t at = page.find(kMarker);
  if (at == std::string_view::npos)
    return std::nullopt;
  const std::size_t start = at + kMarker.size();
  const std::size_t end = page.find("';", start);
  if (end == std::string_view::npos)
    return std::nullopt;
  // Unescaping has to come first: the page holds JSON inside a script string, and its escapes
  // would not parse as they stand.
  auto value = parse_json_or_discarded(unescape_script_string(page.substr(start, end - start)));
  if (value.is_discarded())
    return std::nullopt;
  return value;
}

std::vector<DriveIvdItem> drive_ivd_items(const nlohmann::json& ivd) {
  std::vector<DriveIvdItem> items;
  if (!ivd.is_array() || ivd.empty() || !ivd[0].is_array())
    return items;
  items.reserve(ivd[0].size());
  for (const auto& item : ivd[0]) {
    // At least four values are required, so positions 0, 2 and 3 can be read below without further
    // checks.
    if (!item.is_array() || item.size() < 4)
      continue;
    DriveIvdItem out;
    if (const auto* id = text_at(item, 0))
      out.id = *id;
    if (const auto* name = text_at(item, 2))
      out.name = *name;
    if (const auto* mime = text_at(item, 3))
      out.mime_type = *mime;
    // Position 13 exists only from 14 values on. Negative numbers, fractions and text leave the
    // size at its default.
    if (item.size() >= 14) {
      const auto& size = item[13];
      if (size.is_number_unsigned())
        out.size = size.get<std::uint64_t>();
      else if (size.is_number_integer() && size.get<std::int64_t>() >= 0)
        out.size = static_cast<std::uint64_t>(size.get<std::int64_t>());
    }
    items.push_back(std::move(out));
  }
  return items;
}

std::vector<FolderViewEntry> parse_folder_view_entries(std::string_view view) {
  constexpr std::string_view kEntry = "class=\"flip-entry\"";
  constexpr std::string_view kId = "id=\"entry-";
  constexpr std::string_view kTitle = "class=\"flip-entry-title\">";
  std::vector<FolderViewEntry> entries;
  std::size_t at = view.find(kEntry);
  while (at != std::string_view::npos) {
    const std::size_t start = at + kEntry.size();
    const std::size_t next = view.find(kEntry, start);
    // A piece runs from one marker to the next, or to the end of the page, which keeps one entry's
    // ID and title from being taken for another's.
    const std::string_view piece =
        view.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    // Advanced before the checks below, since their `continue` would otherwise repeat the same
    // entry forever.
    at = next;

    const std::size_t id_at = piece.find(kId);
    if (id_at == std::string_view::npos)
      continue;
    std::string_view id = piece.substr(id_at + kId.size());
    id = id.substr(0, id.find('"'));

    FolderViewEntry entry;
    entry.id = std::string(id);
    if (const std::size_t title_at = piece.find(kTitle); title_at != std::string_view::npos) {
      std::string_view title = piece.substr(title_at + kTitle.size());
      // The title ends at the next tag: "a &amp; b.pdf</div>" gives "a & b.pdf".
      title = title.substr(0, title.find('<'));
      // The trimmed view points into a temporary string, so it is copied within the same
      // statement.
      entry.name = std::string(trim_unicode_space(decode_html_entities(title)));
    } else {
      entry.name = "item_" + entry.id;
    }
    // Either a folder link or the folder icon's class is enough; an entry with neither is a file.
    entry.is_folder = piece.find("/folders/") != std::string_view::npos ||
                      piece.find("drive-sprite-folder") != std::string_view::npos;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string guess_mime_type(std::string_view name) {
  // Lowercased first so that "IMG.JPG" matches ".jpg".
  const std::string lower = ascii_lower(name);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes = {{
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".mp4", "video/mp4"},
      {".mov", "video/quicktime"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
  }};
  for (const auto& [ending, type] : kTypes) {
    if (lower.ends_with(ending))
      return std::string(type);
  }
  // Names with another ending, or none, get the general binary type.
  return "application/octet-stream";
}

}  // namespace vantoria
