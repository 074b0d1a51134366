#pragma once
// File names longer than the file system allows would fail only at the very end of a download,
// when the partial file is moved into place; they are shortened, keeping their extension, when a
// task is made.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantoria {

// The longest file or folder name of the file systems Linux desktops use, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// The name cut to at most `max_bytes` at a character boundary, its extension (up to 32 bytes)
// kept; the cut part loses trailing dots and spaces. Names that fit are returned unchanged.
[[nodiscard]] std::string fit_name_length(std::string_view name,
                                          std::size_t max_bytes = kMaxNameBytes);

}  // namespace vantoria
