/*
 * Converts Drive folders between JSON and DriveFolderItem in both directions. Both parse functions
 * turn a body into a document and pass each folder through read_drive_folder_item, which takes
 * either accepted form and has text_member check both texts. The first failure ends the reading
 * and comes back as message text. The serialize functions write into a JsonWriter that the caller
 * supplies.
 */
#include "uploader/drive_folder_item.h"

#include <fmt/format.h>

namespace vantoria {

namespace {

std::expected<std::string, std::string> text_member(const Json& value, std::string_view name) {
  if (!value.is_string()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string for field `{}`",
                                       describe_json_value(value), name));
  }
  return value.get<std::string>();
}

std::expected<DriveFolderItem, std::string> read_array_form(const Json& value) {
  // The array form has no keys, so position alone tells the texts apart, and a length other than 2
  // is refused before either index is used.
  if (value.size() != 2) {
    return std::unexpected(fmt::format(
        "invalid length {}, expected struct DriveFolderItem with 2 elements", value.size()));
  }
  auto id = text_member(value[0], "id");
  if (!id)
    return std::unexpected(id.error());
  auto name = text_member(value[1], "name");
  if (!name)
    return std::unexpected(name.error());
  return DriveFolderItem{std::move(*id), std::move(*name)};
}

// A key that is present but null is not missing: it goes on to text_member and is reported there
// as an invalid type.
std::expected<std::string, std::string> required_text(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end())
    return std::unexpected(fmt::format("missing field `{}`", name));
  return text_member(*it, name);
}

}  // namespace

void serialize_drive_folder_item(JsonWriter& out, const DriveFolderItem& item) {
  out.begin_object().field("id", item.id).field("name", item.name).end_object();
}

void serialize_drive_folder_list(JsonWriter& out, const std::vector<DriveFolderItem>& items) {
  out.begin_array();
  for (const auto& item : items)
    serialize_drive_folder_item(out, item);
  out.end_array();
}

std::expected<DriveFolderItem, std::string> read_drive_folder_item(const Json& value) {
  if (value.is_array())
    return read_array_form(value);
  if (!value.is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct DriveFolderItem",
                                       describe_json_value(value)));
  }
  // The id is read first, so when both members are bad the message names only `id`.
  auto id = required_text(value, "id");
  if (!id)
    return std::unexpected(id.error());
  auto name = required_text(value, "name");
  if (!name)
    return std::unexpected(name.error());
  return DriveFolderItem{std::move(*id), std::move(*name)};
}

std::expected<DriveFolderItem, std::string> parse_drive_folder_item(std::string_view body) {
  auto document = parse_json_strict(body);
  if (!document)
    return std::unexpected(document.error());
  return read_drive_folder_item(*document);
}

std::expected<std::vector<DriveFolderItem>, std::string> parse_drive_folder_list(
    std::string_view body) {
  auto document = parse_json_strict(body);
  if (!document)
    return std::unexpected(document.error());
  // Looking up a key in a JSON value that is no object finds nothing, so without this check a body
  // such as [] would pass for an empty folder list.
  if (!document->is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected a folder list", describe_json_value(*document)));
  }
  std::vector<DriveFolderItem> folders;
  const auto files = document->find("files");
  if (files == document->end() || files->is_null())
    return folders;
  if (!files->is_array()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected a sequence", describe_json_value(*files)));
  }
  folders.reserve(files->size());
  for (const auto& element : *files) {
    auto folder = read_drive_folder_item(element);
    // Folders already collected are dropped with the local list, so the caller gets the complete
    // list or an error.
    if (!folder)
      return std::unexpected(folder.error());
    folders.push_back(std::move(*folder));
  }
  return folders;
}

}  // namespace vantoria
