/*
 * Shortens an over-long name by cutting its stem, so that stem and extension together fit the byte
 * limit.
 */
#include "platform/name_length.h"

namespace vantoria {

namespace {

constexpr std::size_t kMaxExtensionBytes = 32;

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string fit_name_length(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes)
    return std::string(name);
  std::string_view extension;
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes &&
      name.size() - dot < max_bytes)
    extension = name.substr(dot);
  // With 300 letters and ".txt" against 255 bytes, cut is 251 and the result has 255. name[cut] is
  // the first byte dropped from the stem; while it continues a character, the cut moves back to
  // that character's start.
  std::size_t cut = max_bytes - extension.size();
  while (cut > 0 && is_continuation_byte(name[cut]))
    --cut;
  std::string_view stem = name.substr(0, cut);
  while (!stem.empty() && (stem.back() == '.' || stem.back() == ' '))
    stem.remove_suffix(1);
  if (stem.empty())
    stem = "Untitled";
  std::string out(stem);
  out += extension;
  return out;
}

}  // namespace vantoria
