#include "support/drive_limits.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace vantoria::testing {

namespace {

// Writes `piece` bytes at a time until the file takes no more; why not, on another error.
std::optional<std::string> write_until_full(int fd, std::size_t piece) {
  const std::vector<char> zeros(piece, '\0');
  for (;;) {
    if (::write(fd, zeros.data(), zeros.size()) >= 0)
      continue;
    if (errno == ENOSPC)
      return std::nullopt;
    if (errno != EINTR)
      return fmt::format("writing the filler: {}", std::strerror(errno));
  }
}

// Makes empty files in `folder` until it takes no more names; why not, on another error.
std::optional<std::string> make_names_until_full(const std::filesystem::path& folder) {
  for (int made = 0;; ++made) {
    const auto name = folder / fmt::format("name-{}", made);
    const int empty = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (empty >= 0) {
      ::close(empty);
      continue;
    }
    if (errno != ENOSPC)
      return fmt::format("making {}: {}", name.string(), std::strerror(errno));
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> fill_to_the_last_byte(const std::filesystem::path& folder) {
  const auto filler = folder / "filler.bin";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return fmt::format("making {}: {}", filler.string(), std::strerror(errno));
  // Large pieces first; what is left of a cluster or a page takes the small ones.
  std::optional<std::string> failed;
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1}}) {
    if (!failed)
      failed = write_until_full(fd, piece);
  }
  if (!failed)
    failed = make_names_until_full(folder);
  // A name that grew its folder may have left the last clusters behind it.
  if (!failed)
    failed = write_until_full(fd, 1);
  ::close(fd);
  return failed;
}

std::optional<std::string> use_every_inode(const std::filesystem::path& folder) {
  return make_names_until_full(folder);
}

ReadOnlyView::ReadOnlyView(const std::filesystem::path& folder) : path_(holder_.path() / "view") {
  std::filesystem::create_directory(path_);
  if (::mount(folder.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    skip_reason_ = fmt::format("a bind mount of {}: {}", folder.string(), std::strerror(errno));
    return;
  }
  mounted_ = true;
  if (::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    skip_reason_ = fmt::format("a read-only bind mount: {}", std::strerror(errno));
}

ReadOnlyView::~ReadOnlyView() {
  if (mounted_)
    ::umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace vantoria::testing
