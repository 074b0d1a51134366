#pragma once
// The records of Drive access: what link inspection answers, what the crawls find, the progress
// they report, and the explorer's rows. Their JSON writers and the CrawledItem reader are in
// drive_records_json.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria {

inline constexpr std::string_view kDriveFolderMimeType = "application/vnd.google-apps.folder";

// One Drive item as the metadata lookup found it; member names follow the Drive API's.
struct DriveFileMetadata {
  std::string id;
  std::string name;
  std::optional<std::string> size;  // decimal text, as the Drive sends it
  std::optional<std::string> mime_type;
  std::optional<std::string> md5_checksum;

  bool operator==(const DriveFileMetadata&) const = default;
};

// One file found below a crawled folder.
struct CrawledItem {
  std::string id;
  std::string name;  // as the Drive gave it
  std::string mime_type;
  std::uint64_t size = 0;
  std::string relative_path;  // sanitised names below the crawled folder, joined by "/"

  bool operator==(const CrawledItem&) const = default;
};

struct DriveLinkInfo {
  bool is_folder = false;
  DriveFileMetadata metadata;
  std::string local_name;
  std::vector<CrawledItem> folder_items;
  std::uint64_t total_folder_size = 0;
};

// The payload of "inspect-progress".
struct InspectProgress {
  std::uint64_t files_found = 0;
  std::uint64_t folders_scanned = 0;
  std::string current_folder;
  std::uint64_t total_bytes = 0;

  bool operator==(const InspectProgress&) const = default;
};

struct DriveExplorerItem {
  std::string id;
  std::string name;
  std::string mime_type;
  bool is_folder = false;
  std::optional<std::uint64_t> size;
  std::optional<std::string> modified_time;
  std::optional<std::string> web_view_link;
  std::optional<std::string> icon_link;

  bool operator==(const DriveExplorerItem&) const = default;
};

struct DriveExplorerListing {
  std::string current_folder_id;
  std::string current_folder_name;
  std::vector<DriveExplorerItem> items;
  std::optional<std::string> next_page_token;
};

}  // namespace vantoria
