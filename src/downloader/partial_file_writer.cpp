#include "downloader/partial_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "downloader/partial_files.h"

namespace vantoria {

namespace {

// One write(2) per 256 KiB keeps the system-call cost per byte negligible while 40 transfers
// together hold little memory.
constexpr std::size_t kGatherBytes = 256 * 1024;
// Pieces at least this large are written as they come, without a copy.
constexpr std::size_t kDirectWriteBytes = 256 * 1024;

std::expected<void, std::string> labelled(std::expected<void, std::string> done,
                                          std::string_view label) {
  if (!done)
    return std::unexpected(fmt::format("{}: {}", label, done.error()));
  return done;
}

std::unexpected<std::string> open_error(std::string_view why) {
  return std::unexpected(fmt::format("Failed to open partial download: {}", why));
}

std::unexpected<std::string> read_error(std::string_view why) {
  return std::unexpected(fmt::format("Could not read partial download: {}", why));
}

}  // namespace

std::expected<PartialFileWriter, std::string> PartialFileWriter::create(int folder,
                                                                        const std::string& name) {
  // The umask can only take bits away: the file is never writable by others. Never through a
  // link, never waiting on a pipe.
  const int fd =
      ::openat(folder, name.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_APPEND, 0644);
  if (fd < 0)
    return open_error(std::strerror(errno));
  return PartialFileWriter(fd, 0);
}

std::expected<std::optional<PartialFileWriter>, std::string> PartialFileWriter::open_existing(
    int folder, const std::string& name, std::string_view path) {
  // Without O_CREAT: a file removed meanwhile is not made again empty, to be appended to at the
  // offset of the one that was there.
  const int fd =
      ::openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_APPEND);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    if (errno == ELOOP)
      return read_error("it is a symbolic link");
    if (errno == EISDIR || errno == ENXIO || errno == EOPNOTSUPP)
      return read_error("not a regular file");
    return read_error(std::strerror(errno));
  }
  PartialFileWriter file(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return read_error(std::strerror(errno));
  if (!S_ISREG(info.st_mode))
    return read_error("not a regular file");
  const auto problem = foreign_partial_problem(folder, name, info, 1);
  if (!problem)
    return read_error(problem.error());
  if (*problem)
    return std::unexpected(refused_partial_error(path, **problem));
  // A file an earlier version made under umask 002, say. Where the file system keeps every mode
  // at 0777 the change does not take, and the mode tells nothing of other users there.
  constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
  if ((info.st_mode & kOthersWrite) != 0)
    (void)::fchmod(fd, info.st_mode & 07777 & ~kOthersWrite);
  file.bytes_in_file_ = static_cast<std::uint64_t>(info.st_size);
  return file;
}

PartialFileWriter::PartialFileWriter(PartialFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      bytes_in_file_(other.bytes_in_file_),
      gathered_(std::move(other.gathered_)) {}

PartialFileWriter& PartialFileWriter::operator=(PartialFileWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    bytes_in_file_ = other.bytes_in_file_;
    gathered_ = std::move(other.gathered_);
  }
  return *this;
}

PartialFileWriter::~PartialFileWriter() {
  if (fd_ >= 0)
    ::close(fd_);
}

std::expected<void, std::string> PartialFileWriter::write_out(std::span<const char>& bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (written == 0)
      return std::unexpected(std::string("the file accepted no more bytes"));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    bytes_in_file_ += static_cast<std::uint64_t>(written);
  }
  return {};
}

std::expected<void, std::string> PartialFileWriter::write_gathered() {
  std::span<const char> rest(gathered_);
  auto done = write_out(rest);
  // Only what is still unwritten stays gathered, so a later flush never writes a byte twice.
  gathered_.erase(gathered_.begin(),
                  gathered_.begin() + static_cast<std::ptrdiff_t>(gathered_.size() - rest.size()));
  return done;
}

std::expected<void, std::string> PartialFileWriter::write(std::span<const char> bytes) {
  if (!gathered_.empty() && gathered_.size() + bytes.size() > kGatherBytes) {
    if (auto done = write_gathered(); !done)
      return labelled(std::move(done), "Disk write error");
  }
  if (gathered_.empty() && bytes.size() >= kDirectWriteBytes)
    return labelled(write_out(bytes), "Disk write error");
  if (gathered_.capacity() < kGatherBytes)
    gathered_.reserve(kGatherBytes);
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<void, std::string> PartialFileWriter::flush() {
  if (gathered_.empty())
    return {};
  return labelled(write_gathered(), "Disk flush error");
}

std::expected<void, std::string> PartialFileWriter::restart() {
  gathered_.clear();
  if (bytes_in_file_ == 0)
    return {};
  if (::ftruncate(fd_, 0) != 0)
    return labelled(std::unexpected(std::string(std::strerror(errno))), "Disk write error");
  bytes_in_file_ = 0;
  return {};
}

}  // namespace vantoria
