/*
 * Checks an open descriptor against an expected size and returns the size, modification time,
 * device and inode, all taken from a single fstat call.
 */
#include "uploader/local_file_identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vantoria {

std::expected<FileIdentity, std::string> check_open_file(int fd, std::uint64_t size) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return std::unexpected(fmt::format("Failed to read file metadata: {}", std::strerror(errno)));
  // A folder or pipe and a wrong length share one message.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != size)
    return std::unexpected(std::string(kFileChanged));
  return FileIdentity{
      static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
      static_cast<std::uint64_t>(info.st_mtim.tv_nsec), static_cast<std::uint64_t>(info.st_dev),
      static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace vantoria
