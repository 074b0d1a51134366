#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vantoria {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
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
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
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
    if (!line.starts_with(kKey) || line.size() < kKey.size() + 1 || line.back() != '"')
      continue;
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    if (value.starts_with("$HOME")) {
      auto h = home();
      if (!h)
        return std::nullopt;
      value = h->string() + value.substr(5);
    }
    std::filesystem::path path(value);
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

}  // namespace vantoria
