#pragma once
// Look-up in the embedded front-end files. Every address that names no file gets the entry
// document, so a reload on any view of the single-page front end starts it from the beginning.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded_files.h"

namespace vantoria::shell {

// The file for a request path (percent-encoded, as in the URL): the path itself, then with ".html",
// then with "/index.html", then "index.html". nullptr only when the table has no entry document.
[[nodiscard]] const EmbeddedFile* find_file(std::span<const EmbeddedFile> files,
                                            std::string_view request_path);

[[nodiscard]] std::string_view content_type_for(std::string_view key);

[[nodiscard]] std::expected<std::string, std::string> decompress(const EmbeddedFile& file);

}  // namespace vantoria::shell
