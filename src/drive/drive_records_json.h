#pragma once
// The JSON form of the Drive records: compact, members in declared order, absent values as null.
// The CrawledItem reader takes back what the front end was given (add_folder_download_tasks).

#include <expected>
#include <string>
#include <vector>

#include "drive/drive_records.h"
#include "state/json_writer.h"
#include "state/records_json.h"

namespace vantoria {

// The "is_folder" member, shared by every record that has one.
void serialize_is_folder_field(JsonWriter& out, bool is_folder);

void serialize_drive_file_metadata(JsonWriter& out, const DriveFileMetadata& metadata);
void serialize_crawled_item(JsonWriter& out, const CrawledItem& item);
void serialize_drive_link_info(JsonWriter& out, const DriveLinkInfo& info);
void serialize_inspect_progress(JsonWriter& out, const InspectProgress& progress);
void serialize_drive_explorer_item(JsonWriter& out, const DriveExplorerItem& item);
void serialize_drive_explorer_listing(JsonWriter& out, const DriveExplorerListing& listing);

// The record as the JSON text of a command answer or an event payload.
template <class Record, class Write>
[[nodiscard]] std::string to_json_text(const Record& record, Write write) {
  std::string text;
  JsonWriter out(text);
  write(out, record);
  return text;
}

// All five keys required, matched by name, other keys ignored; `size` a non-negative integer.
[[nodiscard]] std::expected<CrawledItem, std::string> read_crawled_item(const Json& value);
// One rejected element rejects the whole list.
[[nodiscard]] std::expected<std::vector<CrawledItem>, std::string> read_crawled_item_list(
    const Json& value);

// The Drive API's metadata answer: `id` and `name` strings; `size`, `mimeType`, `md5Checksum`
// strings, null or missing; unknown members ignored.
[[nodiscard]] std::expected<DriveFileMetadata, std::string> read_drive_file_metadata(
    const Json& value);

}  // namespace vantoria
