/*
 * Maps a file name to a MIME type through a table fixed at compile time. The extension is cut from
 * the last path component, lowered to match the table's lowercase keys, and found by binary
 * search. A miss gives the generic binary type, so callers have no failure to handle. For example,
 * "pics/Photo.JPG" gives "JPG", then "jpg", then "image/jpeg".
 */
#include "uploader/upload_mime_type.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/ascii_text.h"

namespace vantoria {

namespace {

// Sorted by extension for the binary search below.
constexpr std::array<std::pair<std::string_view, std::string_view>, 78> kTypes = {{
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apk", "application/vnd.android.package-archive"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/x-c"},
    {"cpp", "text/x-c"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"epub", "application/epub+zip"},
    {"exe", "application/x-msdownload"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"h", "text/x-c"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"iso", "application/x-iso9660-image"},
    {"jar", "application/java-archive"},
    {"java", "text/x-java-source"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/x-m4v"},
    {"md", "text/markdown"},
    {"mid", "audio/midi"},
    {"mjs", "text/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"py", "text/x-python"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"sh", "application/x-sh"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/mp2t"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"xz", "application/x-xz"},
    {"yaml", "application/yaml"},
    {"zip", "application/zip"},
}};

// An entry inserted out of order could make the search miss keys that are there, so the order is
// proved at compile time. A prefix sorts before the longer key: "avi" before "avif".
static_assert(std::ranges::is_sorted(kTypes, {},
                                     &std::pair<std::string_view, std::string_view>::first));

// The result is a view into the path and lives no longer than its text. "docs/a.tar.gz" gives
// "gz"; "v1.2/readme" gives nothing, since the folder part is cut off before the dot is sought.
std::string_view extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..")
    return {};
  const auto dot = name.rfind('.');
  // A dot at index 0 marks a hidden file, not an extension: ".zip" has none.
  if (dot == std::string_view::npos || dot == 0)
    return {};
  // A name that ends in a dot, such as "report.", yields an empty view, which the caller treats as
  // no extension.
  return name.substr(dot + 1);
}

}  // namespace

std::string upload_mime_type(std::string_view path) {
  constexpr std::string_view kDefault = "application/octet-stream";
  const std::string_view extension = extension_of(path);
  if (extension.empty())
    return std::string(kDefault);
  // Kept in a named string because the search key below is a view of it.
  const std::string lower = ascii_lower(extension);
  const auto it = std::ranges::lower_bound(kTypes, std::string_view(lower), {},
                                           &std::pair<std::string_view, std::string_view>::first);
  // The search gives the first key not less than the wanted one, which need not be equal: "jpe"
  // lands on "jpeg" and is refused. The end check comes first, since "zzz" leaves no entry to
  // read.
  if (it == kTypes.end() || it->first != lower)
    return std::string(kDefault);
  return std::string(it->second);
}

}  // namespace vantoria
