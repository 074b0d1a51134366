#pragma once
// The open partial file of one running download, opened once and written through that descriptor
// only, whatever happens to its name meanwhile. Small pieces of the body are gathered and written
// with one large write(2); pieces that are large already go straight to the file. Nothing is
// synced: a flush only hands the gathered bytes to the kernel, which keeps them across a crash of
// the process. Whatever fails, the file holds an exact prefix of the download, so its size is
// always a valid resume point.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria {

class PartialFileWriter {
 public:
  // Makes the partial file of a fresh download at `name` in the open folder (AT_FDCWD: a path),
  // never over a file that is there (O_EXCL), and writable by its owner only whatever the umask.
  [[nodiscard]] static std::expected<PartialFileWriter, std::string> create(
      int folder, const std::string& name);
  // Opens the partial file an earlier attempt left, to append to it; nullopt when there is none.
  // A symbolic link, anything but a regular file, or a file that is not the engine's own (see
  // foreign_partial_problem; `path` names it in the error) is an error, never followed or written.
  // Group and others lose their write bits, where the file system lets a mode change.
  [[nodiscard]] static std::expected<std::optional<PartialFileWriter>, std::string> open_existing(
      int folder, const std::string& name, std::string_view path);
  PartialFileWriter(PartialFileWriter&& other) noexcept;
  PartialFileWriter& operator=(PartialFileWriter&& other) noexcept;
  PartialFileWriter(const PartialFileWriter&) = delete;
  PartialFileWriter& operator=(const PartialFileWriter&) = delete;
  ~PartialFileWriter();

  // "Disk write error: {}" on failure; the bytes that did reach the file stay counted.
  [[nodiscard]] std::expected<void, std::string> write(std::span<const char> bytes);
  // Writes out what is gathered; "Disk flush error: {}" on failure.
  [[nodiscard]] std::expected<void, std::string> flush();
  // Empties the file: the answer starts from the first byte, or the file's bytes are no prefix of
  // the download. "Disk write error: {}" on failure.
  [[nodiscard]] std::expected<void, std::string> restart();

  // The open file itself, for the checks of the finish.
  [[nodiscard]] int descriptor() const { return fd_; }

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
