#pragma once
// What a local path chosen for an upload holds: a file or a folder, its name, how many files and
// how many bytes, counted with the same walk that creating the upload uses.

#include <cstdint>
#include <expected>
#include <string>

#include "state/json_writer.h"

namespace vantoria {

struct LocalPathSummary {
  bool is_folder = false;
  std::string name;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;

  bool operator==(const LocalPathSummary&) const = default;
};

void serialize_local_path_summary(JsonWriter& out, const LocalPathSummary& summary);

// The path is used exactly as given (not trimmed); links given as the path itself are followed.
[[nodiscard]] std::expected<LocalPathSummary, std::string> inspect_local_upload_path(
    const std::string& path);

}  // namespace vantoria
