#pragma once
// The built front end, packed into the executable at build time: one brotli stream per file of
// frontend/dist, keyed by its path from the site root ("/index.html").

#include <cstddef>
#include <span>
#include <string_view>

namespace vantoria::shell {

struct EmbeddedFile {
  std::string_view key;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // after decompression
};

[[nodiscard]] std::span<const EmbeddedFile> embedded_files();

}  // namespace vantoria::shell
