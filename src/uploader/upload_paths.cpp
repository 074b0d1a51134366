/*
 * Checks the path text meant for upload records and makes refused paths printable.
 * collect_upload_files gathers a folder's files and runs check_upload_path on each; the first
 * refusal discards the whole list. Error texts show the path through escaped_path, so the bytes
 * that failed the check still appear in readable form.
 */
#include "uploader/upload_paths.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/utf8_text.h"

namespace vantoria {

namespace {

// The length of the UTF-8 sequence that `lead` starts; 1 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0)
    return 4;
  if (lead >= 0xE0)
    return 3;
  if (lead >= 0xC0)
    return 2;
  return 1;
}

}  // namespace

std::string escaped_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    const auto byte = static_cast<unsigned char>(path[i]);
    // Clamped so that a sequence cut off at the end of the path stays within it.
    const std::size_t length = std::min(sequence_length(byte), path.size() - i);
    if (byte >= 0x80 && is_valid_utf8(path.substr(i, length))) {
      out.append(path.substr(i, length));
      i += length;
      continue;
    }
    // One byte is escaped at a time and the next is judged afresh: the bytes ff 62 give \xff and
    // then b. Doubling a real backslash keeps it apart from an escape.
    if (byte == '\\')
      out += "\\\\";
    else if (byte < 0x20 || byte >= 0x7F)
      out += fmt::format("\\x{:02x}", byte);
    else
      out += static_cast<char>(byte);
    ++i;
  }
  return out;
}

std::expected<void, std::string> check_upload_path(std::string_view path) {
  // Tested on its own because a NUL byte is valid UTF-8 and would pass the next check.
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(
        fmt::format("Cannot upload \"{}\": the path holds a NUL byte", escaped_path(path)));
  if (!is_valid_utf8(path))
    return std::unexpected(
        fmt::format("Cannot upload \"{}\": the path is not valid UTF-8", escaped_path(path)));
  return {};
}

std::expected<std::vector<LocalUploadFile>, std::string> collect_upload_files(
    const std::string& folder) {
  std::vector<LocalUploadFile> files;
  collect_local_files(folder, folder, files);
  for (const auto& file : files) {
    if (auto checked = check_upload_path(file.path); !checked)
      return std::unexpected(std::move(checked.error()));
  }
  return files;
}

}  // namespace vantoria
