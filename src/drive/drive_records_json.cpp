/*
 * Writes the Drive records as JSON text and reads two of them back from parsed JSON. Each record
 * writer appends one complete object to the caller's JsonWriter, so the writers for link info and
 * for the explorer listing nest the item writers inside an array they open and close themselves.
 * The readers check the value's type first, then pull the members through required_text or
 * optional_text, and stop at the first failure with an error text instead of a partly filled
 * record. Nothing is kept between calls.
 */
#include "drive/drive_records_json.h"

#include <fmt/format.h>

namespace vantoria {

void serialize_is_folder_field(JsonWriter& out, bool is_folder) {
  out.key("is_folder").boolean(is_folder);
}

// The keys `mimeType` and `md5Checksum` are spelled as read_drive_file_metadata looks them up,
// while the crawled and explorer records write `mime_type`; the two spellings are not
// interchangeable.
void serialize_drive_file_metadata(JsonWriter& out, const DriveFileMetadata& m) {
  out.begin_object()
      .field("id", m.id)
      .field("name", m.name)
      .field("size", m.size)
      .field("mimeType", m.mime_type)
      .field("md5Checksum", m.md5_checksum)
      .end_object();
}

// These five keys are the ones read_crawled_item requires, so dropping or renaming one here makes
// a list that comes back from the front end fail to read.
void serialize_crawled_item(JsonWriter& out, const CrawledItem& item) {
  out.begin_object()
      .field("id", item.id)
      .field("name", item.name)
      .field("mime_type", item.mime_type)
      .field("size", item.size)
      .field("relative_path", item.relative_path)
      .end_object();
}

void serialize_drive_link_info(JsonWriter& out, const DriveLinkInfo& info) {
  out.begin_object();
  serialize_is_folder_field(out, info.is_folder);
  // The nested writer produces only a value, so its key has to be written immediately before the
  // call.
  out.key("metadata");
  serialize_drive_file_metadata(out, info.metadata);
  // The array is written even when there are no items, so the answer for a single file has the
  // same members as that for a folder, with `folder_items` as [].
  out.field("local_name", info.local_name).key("folder_items").begin_array();
  for (const auto& item : info.folder_items)
    serialize_crawled_item(out, item);
  out.end_array().field("total_folder_size", info.total_folder_size).end_object();
}

void serialize_inspect_progress(JsonWriter& out, const InspectProgress& p) {
  out.begin_object()
      .field("files_found", p.files_found)
      .field("folders_scanned", p.folders_scanned)
      .field("current_folder", p.current_folder)
      .field("total_bytes", p.total_bytes)
      .end_object();
}

void serialize_drive_explorer_item(JsonWriter& out, const DriveExplorerItem& item) {
  out.begin_object()
      .field("id", item.id)
      .field("name", item.name)
      .field("mime_type", item.mime_type);
  serialize_is_folder_field(out, item.is_folder);
  // A number or null here, whereas DriveFileMetadata keeps its size as text: 1024 bytes appear as
  // 1024 in this record and as "1024" in that one.
  out.key("size")
      .optional_number(item.size)
      .field("modified_time", item.modified_time)
      .field("web_view_link", item.web_view_link)
      .field("icon_link", item.icon_link)
      .end_object();
}

void serialize_drive_explorer_listing(JsonWriter& out, const DriveExplorerListing& listing) {
  out.begin_object()
      .field("current_folder_id", listing.current_folder_id)
      .field("current_folder_name", listing.current_folder_name)
      .key("items")
      .begin_array();
  for (const auto& item : listing.items)
    serialize_drive_explorer_item(out, item);
  out.end_array().field("next_page_token", listing.next_page_token).end_object();
}

namespace {

// A null member is found and then fails the string check, so it is reported as an invalid type and
// not as a missing field. An empty string passes.
std::expected<std::string, std::string> required_text(const Json& object, const char* key,
                                                      std::string_view record) {
  const auto it = object.find(key);
  if (it == object.end())
    return std::unexpected(fmt::format("missing field `{}` of {}", key, record));
  if (!it->is_string()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string for field `{}`",
                                       describe_json_value(*it), key));
  }
  return it->get<std::string>();
}

// A missing key and a null both read as nullopt, while an empty string stays a present value. Any
// other type is an error, so a `size` sent as the number 1024 instead of "1024" rejects the whole
// record.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object,
                                                                     const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null())
    return std::nullopt;
  if (!it->is_string()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string for field `{}`",
                                       describe_json_value(*it), key));
  }
  return it->get<std::string>();
}

}  // namespace

std::expected<CrawledItem, std::string> read_crawled_item(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct CrawledItem", describe_json_value(value)));
  }
  CrawledItem item;
  // Each key is paired with the member it fills, so the four texts share one check. With several
  // bad members, the first in this order decides the error.
  for (auto [key, field] :
       {std::pair{"id", &item.id}, std::pair{"name", &item.name},
        std::pair{"mime_type", &item.mime_type}, std::pair{"relative_path", &item.relative_path}}) {
    auto text = required_text(value, key, "CrawledItem");
    if (!text)
      return std::unexpected(text.error());
    *field = std::move(*text);
  }
  const auto size = value.find("size");
  if (size == value.end())
    return std::unexpected("missing field `size` of CrawledItem");
  // read_unsigned is given only the value, so the field's name is added to its error here.
  auto number = read_unsigned(*size);
  if (!number)
    return std::unexpected(fmt::format("{} for field `size`", number.error()));
  item.size = *number;
  return item;
}

std::expected<std::vector<CrawledItem>, std::string> read_crawled_item_list(const Json& value) {
  if (!value.is_array()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected a sequence", describe_json_value(value)));
  }
  std::vector<CrawledItem> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    auto item = read_crawled_item(element);
    // The element's error goes out unchanged: it does not say at which position of the list the
    // bad element stood.
    if (!item)
      return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

std::expected<DriveFileMetadata, std::string> read_drive_file_metadata(const Json& value) {
  if (!value.is_object())
    return std::unexpected("invalid type, expected struct DriveFileMetadata");
  DriveFileMetadata m;
  auto id = required_text(value, "id", "DriveFileMetadata");
  if (!id)
    return std::unexpected(id.error());
  auto name = required_text(value, "name", "DriveFileMetadata");
  if (!name)
    return std::unexpected(name.error());
  m.id = std::move(*id);
  m.name = std::move(*name);
  // The size stays the text it arrived as; whether it holds a number is not checked here.
  for (auto [key, field] : {std::pair{"size", &m.size}, std::pair{"mimeType", &m.mime_type},
                            std::pair{"md5Checksum", &m.md5_checksum}}) {
    auto text = optional_text(value, key);
    if (!text)
      return std::unexpected(text.error());
    *field = std::move(*text);
  }
  return m;
}

}  // namespace vantoria
