/*
 * Finds the user's data and download folders and makes folders that only the user can enter. Each
 * lookup tries its sources in a fixed order, from the environment to the home folder, and gives
 * nothing when the last one fails. The check of a folder and its creation share the same ownership
 * test and the same wording of a refusal, both based on a look that does not follow a link at the
 * folder's own name.
 */
#include "platform/known_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vantoria {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  if (!value || !*value)
    return std::nullopt;
  std::filesystem::path path(value);
  // The conventions ignore relative values.
  if (!path.is_absolute())
    return std::nullopt;
  return path;
}

// $HOME, else the account's home folder from the user database.
std::optional<std::filesystem::path> home() {
  if (auto env = absolute_env("HOME"))
    return env;
  // getpwuid_r puts the strings of the entry in this buffer, so it has to outlive the copy of
  // pw_dir into a path.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // An account that is not in the database gives a return of 0 with found left null, hence both
  // tests.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  std::filesystem::path path(found->pw_dir);
  if (!path.is_absolute())
    return std::nullopt;
  return path;
}

// Reads XDG_DOWNLOAD_DIR="$HOME/…" from user-dirs.dirs; only the two forms the file allows.
std::optional<std::filesystem::path> user_dirs_download() {
  auto config = absolute_env("XDG_CONFIG_HOME");
  if (!config) {
    auto h = home();
    if (!h)
      return std::nullopt;
    config = *h / ".config";
  }
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
  while (std::getline(in, line)) {
    // The size test keeps the opening quote from passing as the closing one too: a line that is
    // just the key has 18 characters, and the length below would be 18 - 18 - 1, which wraps
    // around.
    if (!line.starts_with(kKey) || line.size() < kKey.size() + 1 || line.back() != '"')
      continue;
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    if (value.starts_with("$HOME")) {
      auto h = home();
      if (!h)
        return std::nullopt;
      // Skips the five characters of $HOME: with a home of /home/u, "$HOME/Files" becomes
      // /home/u/Files.
      value = h->string() + value.substr(5);
    }
    std::filesystem::path path(value);
    // A relative value does not end the search, as a later line may still hold an absolute one. A
    // missing file gives no lines, and so no folder.
    if (path.is_absolute())
      return path;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_folder() {
  if (auto data = absolute_env("XDG_DATA_HOME"))
    return data;
  if (auto h = home())
    return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> downloads_folder() {
  if (auto env = absolute_env("XDG_DOWNLOAD_DIR"))
    return env;
  if (auto dir = user_dirs_download())
    return dir;
  if (auto h = home())
    return *h / "Downloads";
  return std::nullopt;
}

namespace {

std::string folder_problem_text(const std::filesystem::path& folder, const struct stat& info) {
  // A link is not a directory to lstat either, so it is tested first to be told as a link.
  if (S_ISLNK(info.st_mode))
    return fmt::format("the folder {} is a link", folder.string());
  if (!S_ISDIR(info.st_mode))
    return fmt::format("{} is not a folder", folder.string());
  return fmt::format("the folder {} is owned by another user", folder.string());
}

bool is_own_folder(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

std::optional<std::string> foreign_folder_problem(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT)
      return std::nullopt;
    return fmt::format("could not look at the folder {}: {}", folder.string(),
                       std::strerror(errno));
  }
  if (is_own_folder(info))
    return std::nullopt;
  return folder_problem_text(folder, info);
}

std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder) {
  const auto fail = [&](int error) {
    return std::unexpected(
        fmt::format("could not create the folder {}: {}", folder.string(), std::strerror(error)));
  };
  // For /a/b the prefixes are /, /a and /a/b in turn. Those that exist answer EEXIST and keep
  // their mode.
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      // The umask may have taken the owner's own bits.
      if (::chmod(prefix.c_str(), 0700) != 0)
        return fail(errno);
    } else if (errno != EEXIST) {
      return fail(errno);
    }
  }
  // Looked at through a descriptor that does not follow a link, so that the folder checked is the
  // folder closed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // Either error can mean a link at the last name, so the folder is looked at again to word the
    // refusal. If that look finds no problem, the error of the open is told.
    if (error == ELOOP || error == ENOTDIR) {
      if (auto problem = foreign_folder_problem(folder))
        return std::unexpected(*problem);
    }
    return fail(error);
  }
  struct stat info {};
  // Carried in a variable from here on, so that the descriptor is closed on each way out and the
  // close cannot change the error told.
  int error = ::fstat(fd, &info) == 0 ? 0 : errno;
  // This has to come before the fchmod, so that a folder refused for its owner keeps its mode.
  if (error == 0 && !is_own_folder(info)) {
    ::close(fd);
    return std::unexpected(folder_problem_text(folder, info));
  }
  // One made by an older build, or under another umask.
  if (error == 0 && (info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    error = errno;
  ::close(fd);
  if (error != 0)
    return fail(error);
  return {};
}

}  // namespace vantoria
