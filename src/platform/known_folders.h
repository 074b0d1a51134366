#pragma once
// The user's folders, as the XDG base-directory and user-dirs conventions define them.

#include <filesystem>
#include <optional>

namespace vantoria {

// $XDG_DATA_HOME, else $HOME/.local/share; nullopt when neither is known.
[[nodiscard]] std::optional<std::filesystem::path> local_app_data_folder();
// XDG_DOWNLOAD_DIR of the user-dirs file (or the environment), else $HOME/Downloads.
[[nodiscard]] std::optional<std::filesystem::path> downloads_folder();

}  // namespace vantoria
