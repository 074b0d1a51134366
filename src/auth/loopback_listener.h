#pragma once
// The TCP listener on 127.0.0.1 that receives the browser's redirect after the consent screen.
// It accepts one connection; every wait is bounded by a deadline so an abandoned consent screen
// never holds the sign-in for ever.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace vantoria {

// A socket descriptor closed on destruction.
class SocketFd {
 public:
  SocketFd() = default;
  explicit SocketFd(int fd) : fd_(fd) {}
  ~SocketFd();
  SocketFd(SocketFd&& other) noexcept;
  SocketFd& operator=(SocketFd&& other) noexcept;
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_ = -1;
};

using Deadline = std::chrono::steady_clock::time_point;

enum class WaitFailure { timed_out, failed };
struct ListenerError {
  WaitFailure kind = WaitFailure::failed;
  std::string message;  // the system's text
};

class CallbackConnection {
 public:
  explicit CallbackConnection(SocketFd fd) : fd_(std::move(fd)) {}
  // Reads until the end of the first line, 4,096 bytes, or the peer's close, whichever is first.
  [[nodiscard]] std::expected<std::string, ListenerError> read_request_head(Deadline deadline);
  // Writes all of it; a failure is reported but the caller may ignore it.
  [[nodiscard]] bool write_all(std::string_view bytes);
  // Ends the reply: the rest of the browser's request is read and dropped (briefly) so that closing
  // does not reset the connection before the browser has read the page.
  void finish();

 private:
  SocketFd fd_;
};

class LoopbackListener {
 public:
  // Binds 127.0.0.1 at a port the system picks. Error: the system's text.
  [[nodiscard]] static std::expected<LoopbackListener, std::string> open();
  [[nodiscard]] std::expected<int, std::string> port() const;
  // Waits for one incoming connection until the deadline.
  [[nodiscard]] std::expected<CallbackConnection, ListenerError> accept_one(Deadline deadline);

 private:
  explicit LoopbackListener(SocketFd fd) : fd_(std::move(fd)) {}
  SocketFd fd_;
};

inline constexpr std::size_t kCallbackReadLimit = 4096;

}  // namespace vantoria
