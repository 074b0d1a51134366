#pragma once
// The open partial file of one running download. Small pieces of the body are gathered and written
// with one large write(2); pieces that are large already go straight to the file. Nothing is
// synced: a flush only hands the gathered bytes to the kernel, which keeps them across a crash of
// the process, so the file always holds a prefix of the download and its size is the resume point.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vantoria {

class PartialFileWriter {
 public:
  // Creates the file when missing; appends when `append`, else truncates it to 0 bytes.
  [[nodiscard]] static std::expected<PartialFileWriter, std::string> open(const std::string& path,
                                                                          bool append);
  PartialFileWriter(PartialFileWriter&& other) noexcept;
  PartialFileWriter& operator=(PartialFileWriter&& other) noexcept;
  PartialFileWriter(const PartialFileWriter&) = delete;
  PartialFileWriter& operator=(const PartialFileWriter&) = delete;
  ~PartialFileWriter();

  // "Disk write error: {}" on failure.
  [[nodiscard]] std::expected<void, std::string> write(std::span<const char> bytes);
  // Writes out what is gathered; "Disk flush error: {}" on failure.
  [[nodiscard]] std::expected<void, std::string> flush();

 private:
  explicit PartialFileWriter(int fd) : fd_(fd) {}
  [[nodiscard]] std::expected<void, std::string> write_all(std::span<const char> bytes);

  int fd_ = -1;
  std::vector<char> gathered_;
};

}  // namespace vantoria
