#pragma once
// The user's folders, as the XDG base-directory and user-dirs conventions define them.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vantoria {

// $XDG_DATA_HOME, else $HOME/.local/share; nullopt when neither is known.
[[nodiscard]] std::optional<std::filesystem::path> local_app_data_folder();
// XDG_DOWNLOAD_DIR of the user-dirs file (or the environment), else $HOME/Downloads.
[[nodiscard]] std::optional<std::filesystem::path> downloads_folder();

// Makes `folder` a folder of the user's only (mode 0700 whatever the umask), creating it and any
// missing parent the same way, as the base-directory rules ask; parents that exist are left as
// they are (they may be links). A `folder` that is a link or that another user owns is refused
// and left untouched.
[[nodiscard]] std::expected<void, std::string> create_private_folder(
    const std::filesystem::path& folder);

// Why nothing of the user's may be read from or written into `folder`: it is a link, not a
// folder, or another user owns it. Nothing when it is a folder of this user or does not exist.
[[nodiscard]] std::optional<std::string> foreign_folder_problem(
    const std::filesystem::path& folder);

}  // namespace vantoria
