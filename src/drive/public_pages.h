#pragma once
// Reading the public Drive web pages: the embedded folder view (entries as HTML), the folder page
// (its item data in the script variable _DRIVE_ivd, and its title). The pages are no documented
// interface; these are the exact texts looked for. Everything taken from a page comes out as
// plain text (entities decoded once), never as markup.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantoria {

inline constexpr std::string_view kPublicFolderDefaultName = "Public Google Drive Folder";

// "&amp;", "&quot;", "&#39;", "&lt;", "&gt;" replaced in this order, each over the whole text.
[[nodiscard]] std::string decode_html_entities(std::string_view text);

// The folder page's <title> without its " – Google Drive" or " - Google Drive" ending.
[[nodiscard]] std::string public_folder_title(std::string_view page);

// The _DRIVE_ivd value of a folder page, its script-string escapes undone; nullopt when missing
// or not JSON.
[[nodiscard]] std::optional<nlohmann::json> extract_drive_ivd(std::string_view page);

// One usable item of the _DRIVE_ivd data.
struct DriveIvdItem {
  std::string id;
  std::string name;
  std::string mime_type;
  std::uint64_t size = 0;

  bool operator==(const DriveIvdItem&) const = default;
};
[[nodiscard]] std::vector<DriveIvdItem> drive_ivd_items(const nlohmann::json& ivd);

// One entry of the embedded folder view, in page order.
struct FolderViewEntry {
  std::string id;
  std::string name;
  bool is_folder = false;

  bool operator==(const FolderViewEntry&) const = default;
};
[[nodiscard]] std::vector<FolderViewEntry> parse_folder_view_entries(std::string_view view);

// The MIME type of a public file the data does not know, from its name's ending.
[[nodiscard]] std::string guess_mime_type(std::string_view name);

}  // namespace vantoria
