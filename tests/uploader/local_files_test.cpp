/*
 * Runs collect_local_files and last_path_component against real files and checks what they return.
 * The walk tests build a tree in a TempFolder with put, collect its files and compare their
 * relative paths, sorted where several are expected, since the listing order belongs to the
 * system. Most go through walk, which passes one folder as both start and root; one calls the
 * collector directly to set them apart. The unreadable folder is walked on a thread stripped of
 * its overriding capabilities, so the result is the same when the tests run as root.
 */
#include "uploader/local_files.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/temp_folder.h"

namespace vantoria::testing {
namespace {

namespace fs = std::filesystem;

std::vector<LocalUploadFile> walk(const std::string& folder) {
  std::vector<LocalUploadFile> files;
  collect_local_files(folder, folder, files);
  return files;
}

std::vector<std::string> relative_paths(const std::vector<LocalUploadFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files)
    out.push_back(f.relative_path);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

// Creates the missing parent folders first, so a test can name a nested file in one call.
void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  write_file(file, bytes);
}

// Runs `work` on a thread of its own whose permission checks apply even to root: capabilities
// are per thread, so the rest of the test process keeps its own.
void without_permission_override(const std::function<void()>& work) {
  // A failed ASSERT returns from this lambda only: `work` is then skipped, the failure is recorded
  // and the join below still runs.
  std::thread thread([&] {
    // Pid 0 means the calling thread. Version 3 splits the capability sets over two 32-bit
    // entries, hence the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    // The quotient picks the entry and the remainder the bit: these capabilities are 1 and 2, so
    // both bits are cleared in data[0]. Permission checks consult the effective set, so the
    // permitted one can stay.
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
      data[cap / 32].effective &= ~(1u << (cap % 32));
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    work();
  });
  // Joining here keeps whatever `work` captured by reference alive while it runs, and makes its
  // results visible to the caller.
  thread.join();
}

TEST(CollectLocalFiles, NestedFoldersDepthFirstWithListingSizes) {
  TempFolder root;
  put(root.path() / "a.txt", "1");
  put(root.path() / "sub" / "b.txt", "22");
  put(root.path() / "sub" / "deep" / "c.txt", "333");
  put(root.path() / "sub" / "deep" / "d.txt", "");
  put(root.path() / "z.txt", "4444");
  // Folders without files must leave no entry, so neither name appears in the expected list.
  fs::create_directories(root.path() / "empty" / "inner");

  const auto files = walk(root.path().string());
  EXPECT_EQ(sorted(relative_paths(files)),
            (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/deep/c.txt", "sub/deep/d.txt",
                                      "z.txt"}));
  for (const auto& file : files) {
    EXPECT_EQ(file.path, root.path().string() + "/" + file.relative_path);
    EXPECT_EQ(file.size, fs::file_size(file.path)) << file.path;
  }
  // Depth first: the files of each folder stand together, in no order but the system's.
  for (const std::string prefix : {"sub/", "sub/deep/"}) {
    // One flag per file in the order of the walk, so this must use the unsorted list. The folder's
    // files stand together when no true follows the first false after a true: {false, true, true,
    // false} passes, {true, false, true} fails.
    std::vector<bool> inside;
    for (const auto& f : files)
      inside.push_back(f.relative_path.starts_with(prefix));
    const auto first = std::ranges::find(inside, true);
    const auto after = std::find(first, inside.end(), false);
    EXPECT_EQ(std::find(after, inside.end(), true), inside.end()) << prefix;
  }
}

TEST(CollectLocalFiles, NamesAreKeptAsTheyAre) {
  TempFolder root;
  put(root.path() / "it's here" / "O'Brien.txt", "q");
  put(root.path() / R"(back\slash)" / R"(a\b.txt)", "b");
  put(root.path() / "caf\xC3\xA9.txt", "u");
  // The byte 0xFF never occurs in UTF-8, so the relative path carries U+FFFD instead, the bytes EF
  // BF BD.
  put(root.path() / "bad\xFFname.txt", "x");

  const auto files = walk(root.path().string());
  // A backslash is part of a Linux name, never a separator; bytes that are no UTF-8 are replaced
  // in the relative path only, while the path still names the file.
  EXPECT_EQ(sorted(relative_paths(files)),
            (std::vector<std::string>{R"(back\slash/a\b.txt)", "bad\xEF\xBF\xBDname.txt",
                                      "caf\xC3\xA9.txt", "it's here/O'Brien.txt"}));
  for (const auto& file : files)
    EXPECT_TRUE(fs::is_regular_file(file.path)) << file.path;
}

TEST(CollectLocalFiles, ATrailingSlashAddsNoEmptyName) {
  TempFolder root;
  put(root.path() / "sub" / "a.txt", "1");
  // The slash is already there, so the expected path below joins without a second one.
  const std::string folder = root.path().string() + "/";
  const auto files = walk(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, folder + "sub/a.txt");
  EXPECT_EQ(files[0].relative_path, "sub/a.txt");
}

TEST(CollectLocalFiles, AFolderBelowTheRootKeepsItsPlace) {
  TempFolder root;
  put(root.path() / "sub" / "deep" / "a.txt", "1");
  std::vector<LocalUploadFile> files;
  // The walk starts below the root, yet relative paths count from the root, so "sub" stays in
  // front.
  collect_local_files((root.path() / "sub").string(), root.path().string(), files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].relative_path, "sub/deep/a.txt");
  files.clear();
  // A root that is no prefix: each file is known by its own name.
  collect_local_files((root.path() / "sub").string(), "/elsewhere", files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].relative_path, "a.txt");
}

TEST(CollectLocalFiles, LinksAndSpecialFilesAreSkipped) {
  TempFolder outside;
  put(outside.path() / "big" / "x.bin", "xxxxxxxx");
  put(outside.path() / "target.txt", "t");
  TempFolder root;
  put(root.path() / "real.txt", "r");
  // Following this link would add folder-link/x.bin to the result.
  fs::create_symlink(outside.path() / "big", root.path() / "folder-link");
  fs::create_symlink(outside.path() / "target.txt", root.path() / "file-link");
  fs::create_symlink(root.path() / "missing", root.path() / "dangling");
  // Nothing opens the pipe's writing end, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((root.path() / "pipe").c_str(), 0600), 0);

  EXPECT_EQ(relative_paths(walk(root.path().string())), std::vector<std::string>{"real.txt"});
}

TEST(CollectLocalFiles, AFolderThatCannotBeListedContributesNothing) {
  TempFolder root;
  put(root.path() / "open" / "a.txt", "1");
  put(root.path() / "closed" / "b.txt", "2");
  put(root.path() / "c.txt", "3");
  // Removes even the owner's access. Root would still get in through its capabilities, which is
  // why the walk runs in the helper.
  fs::permissions(root.path() / "closed", fs::perms::none);

  std::vector<std::string> found;
  without_permission_override([&] { found = sorted(relative_paths(walk(root.path().string()))); });
  // Restored before the comparison, so the folder can be listed and emptied again when the tree is
  // deleted.
  fs::permissions(root.path() / "closed", fs::perms::owner_all);
  EXPECT_EQ(found, (std::vector<std::string>{"c.txt", "open/a.txt"}));

  // A start folder that does not exist gives an empty list, just like one that cannot be read.
  EXPECT_TRUE(walk((root.path() / "missing").string()).empty());
}

TEST(LastPathComponent, Table) {
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  };
  // Trailing slashes and a final "." are passed over, so "/home/u/./" gives "u", while a path
  // ending in ".." has no name. A backslash does not separate, so the Windows path comes back
  // whole.
  const Case cases[] = {
      {"/home/u/report.pdf", "report.pdf"},
      {"/home/u/Photos/", "Photos"},
      {"/home/u/Photos//", "Photos"},
      {"relative", "relative"},
      {R"(C:\x\report.pdf)", R"(C:\x\report.pdf)"},
      {"/home/u/./", "u"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"/home/..", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(last_path_component(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace vantoria::testing
