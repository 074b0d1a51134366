#pragma once
// Text from the operating system (paths, file names) is bytes; everything past this boundary is
// UTF-8. Invalid sequences become U+FFFD so that no file name can make a save or an answer fail.

#include <filesystem>
#include <string>
#include <string_view>

namespace vantoria {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);
// The text without Unicode white space (the White_Space property) at either end.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

[[nodiscard]] inline std::string path_to_utf8(const std::filesystem::path& path) {
  return to_valid_utf8(path.native());
}

}  // namespace vantoria
