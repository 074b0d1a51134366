#pragma once
// What the crash loops share: a child program started with extra environment, killed at will and
// waited for with a deadline; a number from the environment; SHA-256 of bytes and of a file.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria::testing {

class ChildProcess {
 public:
  // `args[0]` is the program; `env` comes before this process's own environment.
  ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] bool started() const { return pid_ > 0; }
  void kill();
  // The exit status (-1 when killed), or nullopt when the child was still running at the deadline;
  // it is killed then.
  std::optional<int> wait(std::chrono::steady_clock::duration limit);
  // As wait, but the deadline is for a stall: it moves on whenever the child has written more
  // bytes (to files or sockets) since the last look. A child whose every write waits for a FUSE
  // daemon that a loaded machine seldom runs takes as long as the machine makes it, yet one that
  // writes nothing for `stall_limit` is stuck.
  std::optional<int> wait_while_writing(std::chrono::steady_clock::duration stall_limit);

 private:
  pid_t pid_ = -1;
};

[[nodiscard]] std::size_t env_number(const char* name, std::size_t fallback);

[[nodiscard]] std::string sha256_hex(std::string_view bytes);
// Read in pieces: a whole-file read would cost more than the transfer it checks. Empty when the
// file cannot be opened.
[[nodiscard]] std::string sha256_of_file(const std::filesystem::path& path);

}  // namespace vantoria::testing
