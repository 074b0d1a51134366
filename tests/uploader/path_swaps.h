#pragma once
// What someone who may write a file's folder can swap in for the file: a link to a private file, a
// link in place of a folder on its path, or a file of their own; and the text a run fails with.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/mounted_drive.h"
#include "uploader/upload_source.h"

namespace vantoria::testing {

struct PathSwap {
  const char* what;
  std::function<void(const std::string& path, const std::string& secret)> swap;
  std::string_view error;
};

inline const PathSwap kPathSwaps[] = {
    {"a link to a private file, renamed over it",
     [](const std::string& path, const std::string& secret) {
       const std::string link = path + ".x";
       ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
       ASSERT_EQ(::rename(link.c_str(), path.c_str()), 0);
     },
     kReplacedByLink},
    {"a folder on its path turned into a link",
     [](const std::string& path, const std::string& secret) {
       const auto folder = std::filesystem::path(path).parent_path();
       std::filesystem::rename(folder, folder.string() + ".old");
       std::filesystem::create_directory_symlink(std::filesystem::path(secret).parent_path(),
                                                 folder);
     },
     kReplacedByLink},
    {"another user's file, renamed over it",
     [](const std::string& path, const std::string& secret) {
       const std::string other = path + ".x";
       std::filesystem::copy_file(secret, other);
       ASSERT_EQ(::chown(other.c_str(), kOtherOwner, kOtherOwner), 0);
       ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
     },
     kReplacedByOtherOwner},
};

}  // namespace vantoria::testing
