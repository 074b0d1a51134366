#pragma once
// One Drive folder as the upload side reads it from Drive and answers it to the front end, and the
// folder lists of Drive's search and listing answers.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "state/json_writer.h"
#include "state/records_json.h"

namespace vantoria {

struct DriveFolderItem {
  std::string id;
  std::string name;

  bool operator==(const DriveFolderItem&) const = default;
};

// {"id":..,"name":..}, compact, in this order.
void serialize_drive_folder_item(JsonWriter& out, const DriveFolderItem& item);
void serialize_drive_folder_list(JsonWriter& out, const std::vector<DriveFolderItem>& items);

// An object with `id` and `name` texts (other keys ignored), or the array [id, name].
[[nodiscard]] std::expected<DriveFolderItem, std::string> read_drive_folder_item(const Json& value);

// A whole answer body: one JSON value and nothing but white space after it; a repeated key
// anywhere rejects it.
[[nodiscard]] std::expected<DriveFolderItem, std::string> parse_drive_folder_item(
    std::string_view body);
// The `files` list of a search or listing answer; a missing or null `files` is an empty list; one
// element that is not a folder item rejects the whole answer.
[[nodiscard]] std::expected<std::vector<DriveFolderItem>, std::string> parse_drive_folder_list(
    std::string_view body);

}  // namespace vantoria
