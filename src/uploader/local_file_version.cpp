#include "uploader/local_file_version.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vantoria {

std::expected<UniqueFd, std::string> open_for_reading(const std::string& path) {
  // O_NONBLOCK: a pipe put in the file's place since its check must not hold the open for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return UniqueFd(fd);
}

std::expected<FileVersion, std::string> look_at_open_file(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return std::unexpected(fmt::format("Failed to read file metadata: {}", std::strerror(errno)));
  if (!S_ISREG(info.st_mode))
    return std::unexpected(std::string(kFileChanged));
  return version_from(info, keeps_inode_numbers(fd), ChangeTime::watched);
}

std::expected<FileVersion, std::string> check_open_file(int fd, std::uint64_t size) {
  auto version = look_at_open_file(fd);
  if (version && version->size != size)
    return std::unexpected(std::string(kFileChanged));
  return version;
}

bool is_recorded_version(const SessionFileVersion& recorded, FileVersion now) {
  FileVersion expected = recorded.version;
  if (!recorded.change_time_known) {
    now.changed_seconds = 0;
    now.changed_nanoseconds = 0;
    // Kept on every drive then; compared only where the drive keeps its numbers.
    if (now.inode == 0)
      expected.inode = 0;
  }
  return expected == now;
}

}  // namespace vantoria
