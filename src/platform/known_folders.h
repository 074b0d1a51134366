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
// they are.
[[nodiscard]] std::expected<void, std::string> create_private_folder(
    const std::filesystem::path& folder);

}  // namespace vantoria
