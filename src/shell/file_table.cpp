/*
 * Maps a request path to one of the embedded files, picks a media type from a key's extension and
 * unpacks a file's brotli stream. A path is decoded before it is split into parts, so an escaped
 * slash or backslash separates parts just as a plain one does. No state is kept between calls, and
 * a found file is a pointer into the caller's table, not a copy.
 */
#include "shell/file_table.h"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "net/url_encoding.h"
#include "shell/gobject_ptr.h"

namespace vantoria::shell {

namespace {

// Decodes %XX escapes; a malformed escape stays as written. Invalid UTF-8 becomes U+FFFD.
std::string decode_request_path(std::string_view text) {
  const std::string bytes = net::percent_decode(text);
  const GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return valid.get();
}

// "/" followed by the path's parts joined by "/"; a backslash separates parts too.
std::string key_for(std::string_view path) {
  // Empty and "." parts are dropped, so "a//./b" becomes "/a/b". A ".." part is kept as ordinary
  // text: it climbs nowhere and matches only a key that contains it.
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

const EmbeddedFile* find_key(std::span<const EmbeddedFile> files, const std::string& key) {
  const auto it =
      std::ranges::find_if(files, [&](const EmbeddedFile& file) { return file.key == key; });
  return it == files.end() ? nullptr : &*it;
}

}  // namespace

const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view request_path) {
  if (request_path.ends_with('/'))
    request_path.remove_suffix(1);
  // For example, "/about/" becomes "about", which is tried as "/about", "/about.html",
  // "/about/index.html" and at last "/index.html". A bare "/" is empty by now and goes straight to
  // the entry document.
  std::string path = decode_request_path(request_path);
  if (path.starts_with('/'))
    path.erase(0, 1);
  if (path.empty())
    path = "index.html";

  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (const EmbeddedFile* file = find_key(files, key_for(candidate)))
      return file;
  }
  return nullptr;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  // The comparison is case-sensitive: "/a.PNG" gets the fallback type.
  for (const auto& [extension, type] : kTypes) {
    if (key.ends_with(extension))
      return type;
  }
  return "application/octet-stream";
}

std::expected<std::string, std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(file.compressed_size, file.compressed, &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream longer than the recorded size fails for want of room; a shorter one decodes well, and
  // only the comparison of sizes catches it.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
    return std::unexpected("corrupt embedded file " + std::string(file.key));
  }
  return out;
}

}  // namespace vantoria::shell
