#pragma once
// The Drive explorer's one-click downloads into the user's Downloads folder: one file as one task,
// a folder crawled and queued as one package.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/app_handle.h"

namespace vantoria {

// Needs no sign-in; the task's name stays as given, its file name is sanitised.
[[nodiscard]] std::expected<DownloadTask, std::string> download_file_from_explorer(
    const AppHandle& app, std::string file_id, std::string name, std::uint64_t size);

// Needs stored credentials ("Google Drive login is required"); crawls, then builds the package.
[[nodiscard]] std::expected<std::vector<DownloadTask>, std::string> download_folder_from_explorer(
    const AppHandle& app, const std::string& folder_id, const std::string& folder_name);

}  // namespace vantoria
