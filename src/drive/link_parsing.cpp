/*
 * Takes trimmed text as a bare ID when it is long enough and has no "/" or "?", and otherwise cuts
 * the ID out after the first marker that yields a valid one.
 */
#include "drive/link_parsing.h"

#include <array>

#include "drive/drive_query.h"
#include "platform/utf8_text.h"

namespace vantoria {

namespace {

struct Marker {
  std::string_view text;
  char first_end;
  char second_end;
};

// Tried in this order; an ID runs to `first_end`, or to `second_end` when the rest has none.
constexpr std::array<Marker, 3> kMarkers = {{
    {"/folders/", '/', '?'},
    {"/d/", '/', '?'},
    {"id=", '&', '#'},
}};

// With neither end character present the whole rest is the ID. After "/d/", "abc/view" gives "abc"
// and "abc?x=1" gives "abc".
std::string_view id_after(std::string_view rest, const Marker& marker) {
  std::size_t end = rest.find(marker.first_end);
  if (end == std::string_view::npos)
    end = rest.find(marker.second_end);
  return rest.substr(0, end);
}

}  // namespace

std::optional<std::string> parse_drive_link_id(std::string_view link) {
  const std::string_view text = trim_unicode_space(link);
  if (text.empty())
    return std::nullopt;
  if (text.find_first_of("/?") == std::string_view::npos && text.size() >= kShortestBareDriveId)
    return std::string(text);
  for (const auto& marker : kMarkers) {
    const std::size_t at = text.find(marker.text);
    if (at == std::string_view::npos)
      continue;
    const std::string_view id = id_after(text.substr(at + marker.text.size()), marker);
    // A rejected ID does not end the search: the next marker is still tried.
    if (is_drive_id(id))
      return std::string(id);
  }
  return std::nullopt;
}

}  // namespace vantoria
