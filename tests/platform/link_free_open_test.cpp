// Opening a file by its resolved path without following a link: as a user who is not root, whose
// folders on the way may be entered but not listed.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/link_free_open.h"
#include "support/deadlines.h"
#include "support/temp_folder.h"

namespace vantoria {
namespace {

constexpr uid_t kUser = 65534;  // nobody: no permission of root's left

// The errno of open_without_links(path) as `kUser` (0: it opened and read `bytes`; 255: the child
// could not become that user or read what it opened), from a child process that drops root first.
int open_as_user(const std::string& path, const std::string& bytes) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
        ::setresuid(kUser, kUser, kUser) != 0)
      ::_exit(255);
    auto fd = open_without_links(path);
    if (!fd)
      ::_exit(fd.error());
    std::string read(bytes.size() + 1, '\0');
    const ssize_t n = ::read(fd->get(), read.data(), read.size());
    ::_exit(n >= 0 && read.substr(0, static_cast<std::size_t>(n)) == bytes ? 0 : 255);
  }
  if (child < 0)
    return -1;
  int status = 0;
  const bool ended =
      testing::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LinkFreeOpen, FoldersNeedOnlyBeEnteredAndNoLinkOnTheWayIsFollowed) {
  namespace fs = std::filesystem;
  ASSERT_EQ(::geteuid(), 0u) << "the test drops root to another user";
  const testing::TempFolder temp;
  // Every folder from the top may be entered by anyone, and listed by its owner only.
  const fs::path top = temp.path() / "top";
  fs::create_directories(top / "inner");
  testing::write_file(top / "inner" / "file.txt", "the user's bytes");
  fs::create_directory_symlink(top / "inner", top / "alias");
  fs::create_symlink(top / "inner" / "file.txt", top / "inner" / "file-link");
  for (const fs::path& folder : {temp.path(), top, top / "inner"})
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod((top / "inner" / "file.txt").c_str(), 0644), 0);
  for (fs::path up = temp.path().parent_path(); up != up.parent_path(); up = up.parent_path()) {
    struct stat info {};
    ASSERT_EQ(::stat(up.c_str(), &info), 0);
    if ((info.st_mode & S_IXOTH) == 0)
      GTEST_SKIP() << up << " may not be entered by another user";
  }

  struct Case {
    const char* what;
    fs::path path;
    int error;
  };
  const Case cases[] = {
      {"a file below folders that may only be entered", top / "inner" / "file.txt", 0},
      {"a link in place of a folder", top / "alias" / "file.txt", ELOOP},
      {"a link in place of the file", top / "inner" / "file-link", ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_as_user(c.path.string(), "the user's bytes"), c.error);
  }
}

}  // namespace
}  // namespace vantoria
