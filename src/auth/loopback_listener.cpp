#include "auth/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace vantoria {

namespace {

std::string system_error_text(int error) {
  return std::system_category().message(error);
}

// Waits until the descriptor is readable (a connection to accept, or bytes to read).
std::expected<void, ListenerError> wait_readable(int fd, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::unexpected(ListenerError{WaitFailure::timed_out, "timed out"});
    pollfd entry{fd, POLLIN, 0};
    const int timeout = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000));
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0)
      return {};
    if (ready < 0 && errno != EINTR)
      return std::unexpected(ListenerError{WaitFailure::failed, system_error_text(errno)});
  }
}

}  // namespace

SocketFd::~SocketFd() {
  if (fd_ >= 0)
    ::close(fd_);
}

SocketFd::SocketFd(SocketFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SocketFd& SocketFd::operator=(SocketFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::expected<LoopbackListener, std::string> LoopbackListener::open() {
  SocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0)
    return std::unexpected(system_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return LoopbackListener(std::move(fd));
}

std::expected<int, std::string> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(system_error_text(errno));
  return ntohs(address.sin_port);
}

std::expected<CallbackConnection, ListenerError> LoopbackListener::accept_one(Deadline deadline) {
  for (;;) {
    if (auto ready = wait_readable(fd_.get(), deadline); !ready)
      return std::unexpected(ready.error());
    const int connection = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0)
      return CallbackConnection(SocketFd(connection));
    // A peer that gave up between poll and accept: wait for the next one.
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
      return std::unexpected(ListenerError{WaitFailure::failed, system_error_text(errno)});
  }
}

std::expected<std::string, ListenerError> CallbackConnection::read_request_head(Deadline deadline) {
  std::string request;
  char buffer[kCallbackReadLimit];
  while (request.size() < kCallbackReadLimit && request.find('\n') == std::string::npos) {
    if (auto ready = wait_readable(fd_.get(), deadline); !ready)
      return std::unexpected(ready.error());
    const ssize_t got = ::recv(fd_.get(), buffer, kCallbackReadLimit - request.size(), 0);
    if (got == 0)
      break;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(ListenerError{WaitFailure::failed, system_error_text(errno)});
    }
    request.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

bool CallbackConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void CallbackConnection::finish() {
  ::shutdown(fd_.get(), SHUT_WR);
  const Deadline until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  char buffer[kCallbackReadLimit];
  for (std::size_t drained = 0; drained < 64 * 1024;) {
    if (!wait_readable(fd_.get(), until))
      return;
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got <= 0 && !(got < 0 && errno == EINTR))
      return;
    drained += got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

}  // namespace vantoria
