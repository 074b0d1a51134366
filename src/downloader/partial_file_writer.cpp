#include "downloader/partial_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace vantoria {

namespace {

// One write(2) per 256 KiB keeps the system-call cost per byte negligible while 40 transfers
// together hold little memory.
constexpr std::size_t kGatherBytes = 256 * 1024;
// Pieces at least this large are written as they come, without a copy.
constexpr std::size_t kDirectWriteBytes = 256 * 1024;

}  // namespace

std::expected<PartialFileWriter, std::string> PartialFileWriter::open(const std::string& path,
                                                                      bool append) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0)
    return std::unexpected(
        fmt::format("Failed to open partial download: {}", std::strerror(errno)));
  return PartialFileWriter(fd);
}

PartialFileWriter::PartialFileWriter(PartialFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), gathered_(std::move(other.gathered_)) {}

PartialFileWriter& PartialFileWriter::operator=(PartialFileWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    gathered_ = std::move(other.gathered_);
  }
  return *this;
}

PartialFileWriter::~PartialFileWriter() {
  if (fd_ >= 0)
    ::close(fd_);
}

std::expected<void, std::string> PartialFileWriter::write_all(std::span<const char> bytes) {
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
  }
  return {};
}

std::expected<void, std::string> PartialFileWriter::write(std::span<const char> bytes) {
  const auto failed = [](const std::string& why) {
    return std::unexpected(fmt::format("Disk write error: {}", why));
  };
  if (gathered_.empty() && bytes.size() >= kDirectWriteBytes) {
    if (auto done = write_all(bytes); !done)
      return failed(done.error());
    return {};
  }
  if (gathered_.capacity() < kGatherBytes)
    gathered_.reserve(kGatherBytes);
  if (gathered_.size() + bytes.size() > kGatherBytes) {
    if (auto done = write_all(gathered_); !done)
      return failed(done.error());
    gathered_.clear();
    if (bytes.size() >= kDirectWriteBytes) {
      if (auto done = write_all(bytes); !done)
        return failed(done.error());
      return {};
    }
  }
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<void, std::string> PartialFileWriter::flush() {
  if (gathered_.empty())
    return {};
  auto done = write_all(gathered_);
  gathered_.clear();
  if (!done)
    return std::unexpected(fmt::format("Disk flush error: {}", done.error()));
  return {};
}

}  // namespace vantoria
