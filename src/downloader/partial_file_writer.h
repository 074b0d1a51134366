#pragma once
// The open partial file of one running download. Small pieces of the body are gathered and written
// with one large write(2); pieces that are large already go straight to the file. Nothing is
// synced: a flush only hands the gathered bytes to the kernel, which keeps them across a crash of
// the process. Whatever fails, the file holds an exact prefix of the download, so its size is
// always a valid resume point.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vantoria {

class PartialFileWriter {
 public:
  // Creates the file when missing; appends when `append`, else truncates it to 0 bytes. A symbolic
  // link or anything but a regular file at `path` is an error, never followed or written.
  [[nodiscard]] static std::expected<PartialFileWriter, std::string> open(const std::string& path,
                                                                          bool append);
  // The same for `name` in an open folder.
  [[nodiscard]] static std::expected<PartialFileWriter, std::string> open(int folder,
                                                                          const std::string& name,
                                                                          bool append);
  PartialFileWriter(PartialFileWriter&& other) noexcept;
  PartialFileWriter& operator=(PartialFileWriter&& other) noexcept;
  PartialFileWriter(const PartialFileWriter&) = delete;
  PartialFileWriter& operator=(const PartialFileWriter&) = delete;
  ~PartialFileWriter();

  // "Disk write error: {}" on failure; the bytes that did reach the file stay counted.
  [[nodiscard]] std::expected<void, std::string> write(std::span<const char> bytes);
  // Writes out what is gathered; "Disk flush error: {}" on failure.
  [[nodiscard]] std::expected<void, std::string> flush();

  // What the file holds: its size at the open plus every byte written since.
  [[nodiscard]] std::uint64_t bytes_in_file() const { return bytes_in_file_; }

 private:
  PartialFileWriter(int fd, std::uint64_t size) : fd_(fd), bytes_in_file_(size) {}
  // Writes from the front of `bytes`, dropping what was written; on failure `bytes` holds the rest
  // and the error is the system's bare text.
  [[nodiscard]] std::expected<void, std::string> write_out(std::span<const char>& bytes);
  [[nodiscard]] std::expected<void, std::string> write_gathered();

  int fd_ = -1;
  std::uint64_t bytes_in_file_ = 0;
  std::vector<char> gathered_;
};

}  // namespace vantoria
