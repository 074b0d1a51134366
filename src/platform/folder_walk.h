#pragma once
// Folders entered one name at a time without following a link, for places others may write to: a
// link planted there would send what is written below it into any folder it names.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace vantoria {

// An open folder, closed when it goes.
using FolderFd = UniqueFd;

// A name that could not be entered: its path and errno (ELOOP for a link, ENOTDIR for anything
// else that is not a folder).
struct FolderError {
  std::string path;
  int error = 0;
};

// The folder at `path` as the system resolves it, links included; made first, with its parents,
// when `create`. An empty path is the working folder.
[[nodiscard]] std::expected<FolderFd, FolderError> open_folder(const std::string& path,
                                                               bool create);

// Enters each of `names` in turn from `start` (whose path `start_path` only serves the errors),
// making a missing one when `create`, and never through a link.
[[nodiscard]] std::expected<FolderFd, FolderError> enter_folders_without_links(
    FolderFd start, std::string_view start_path, std::span<const std::string> names, bool create);

}  // namespace vantoria
