#pragma once
// The local side of an upload: the walk that finds every file below a folder with the size its
// folder entry reports, and the name a path gives its upload.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria {

struct LocalUploadFile {
  std::string path;           // the walked folder as given, joined with each name by "/"
  std::string relative_path;  // below the root, UTF-8, "/" between the names
  std::uint64_t size = 0;
  std::uint32_t owner = 0;  // as its folder entry shows it

  bool operator==(const LocalUploadFile&) const = default;
};

// Appends every regular file below `folder` (depth first, in the order the system lists each
// folder), with relative paths taken against `root`. Symbolic links are neither followed nor
// uploaded; folders and entries that cannot be read, and special files (sockets, pipes, devices),
// are skipped without an error.
void collect_local_files(std::string_view folder, std::string_view root,
                         std::vector<LocalUploadFile>& files);

// The last name of a path, trailing "/" ignored ("a/b/" gives "b"); nothing for "/", "", "." or a
// path ending in "..". A backslash is an ordinary character of a name here.
[[nodiscard]] std::optional<std::string> last_path_component(std::string_view path);

// The operating system's words for an errno value.
[[nodiscard]] std::string os_error_text(int error);

}  // namespace vantoria
