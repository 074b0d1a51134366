#include "uploader/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/utf8_text.h"

namespace vantoria {

namespace {

// Closes a listing (and the descriptor it owns) on every path out.
class DirectoryListing {
 public:
  explicit DirectoryListing(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (fd >= 0 && !dir_)
      ::close(fd);
  }
  ~DirectoryListing() {
    if (dir_)
      ::closedir(dir_);
  }
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  [[nodiscard]] bool is_open() const { return dir_ != nullptr; }
  [[nodiscard]] int fd() const { return ::dirfd(dir_); }
  [[nodiscard]] const dirent* next() { return ::readdir(dir_); }

 private:
  DIR* dir_;
};

std::string join(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!out.empty() && out.back() != '/')
    out += '/';
  out.append(name);
  return out;
}

// `relative` is the folder's path below the root, or nothing when the root is not a prefix of it
// (each file is then known by its own name).
void walk(int folder_fd, const std::string& folder, const std::optional<std::string>& relative,
          std::vector<LocalUploadFile>& files) {
  DirectoryListing listing(folder_fd);
  if (!listing.is_open())
    return;
  while (const dirent* entry = listing.next()) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat info {};
    // One call per entry gives both its kind and its size; a link is looked at, never followed.
    if (::fstatat(listing.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    const std::string path = join(folder, name);
    const std::string utf8_name = to_valid_utf8(name);
    std::optional<std::string> entry_relative;
    if (relative)
      entry_relative = relative->empty() ? utf8_name : *relative + "/" + utf8_name;
    if (S_ISDIR(info.st_mode)) {
      // O_NOFOLLOW: a folder swapped for a link since the look above is not followed either.
      const int child =
          ::openat(listing.fd(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      walk(child, path, entry_relative, files);
    } else if (S_ISREG(info.st_mode)) {
      files.push_back({path, entry_relative.value_or(utf8_name),
                       static_cast<std::uint64_t>(info.st_size), info.st_uid});
    }
  }
}

// The names of a path, without empty and "." pieces.
std::vector<std::string_view> path_names(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, slash - start);
    if (!piece.empty() && piece != ".")
      names.push_back(piece);
    start = slash + 1;
  }
  return names;
}

// `folder` below `root`, name by name; nothing when `root` is not a prefix of it.
std::optional<std::string> relative_to(std::string_view folder, std::string_view root) {
  const auto folder_names = path_names(folder);
  const auto root_names = path_names(root);
  if (root_names.size() > folder_names.size() || folder.starts_with('/') != root.starts_with('/'))
    return std::nullopt;
  std::string relative;
  for (std::size_t i = 0; i < folder_names.size(); ++i) {
    if (i < root_names.size()) {
      if (folder_names[i] != root_names[i])
        return std::nullopt;
      continue;
    }
    if (!relative.empty())
      relative += '/';
    relative += to_valid_utf8(folder_names[i]);
  }
  return relative;
}

}  // namespace

void collect_local_files(std::string_view folder, std::string_view root,
                         std::vector<LocalUploadFile>& files) {
  const std::string path(folder);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  walk(fd, path, relative_to(folder, root), files);
}

std::optional<std::string> last_path_component(std::string_view path) {
  const auto names = path_names(path);
  if (names.empty() || names.back() == "..")
    return std::nullopt;
  return std::string(names.back());
}

std::string os_error_text(int error) {
  return std::system_category().message(error);
}

}  // namespace vantoria
