#include "auth/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>
#include <utility>

#include "platform/socket_owner.h"

namespace vantoria {

namespace {

std::string system_error_text(int error) {
  return std::system_category().message(error);
}

ListenerError system_failure() {
  return ListenerError{WaitFailure::failed, system_error_text(errno)};
}

// Milliseconds for poll until `until`, rounded up so that a wake-up never comes early.
int poll_timeout(Deadline until) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// Waits until the descriptor is ready for `events`; false at the deadline or on an error.
bool wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, poll_timeout(deadline));
    if (ready > 0)
      return true;
    if (ready < 0 && errno != EINTR)
      return false;
  }
}

// Room for a burst of strangers' connections beside the browser's, so that a full queue does not
// leave the browser's connection to the retries of a dropped SYN.
constexpr int kListenBacklog = 64;
// What a finished connection's peer may still send before it is closed regardless.
constexpr std::size_t kReplyDrainLimit = 64 * 1024;

}  // namespace

// Connections whose reply has been written (and their sending side shut down), kept until the peer
// closes, kReplyDrainLimit bytes have been dropped or kReplyLinger has passed. Only the thread that
// waits for requests touches them.
class ClosingConnections {
 public:
  ClosingConnections() = default;
  ClosingConnections(const ClosingConnections&) = delete;
  ClosingConnections& operator=(const ClosingConnections&) = delete;
  // What is left is served here until each connection's bound.
  ~ClosingConnections() {
    std::vector<pollfd> entries;
    while (!closing_.empty()) {
      entries.clear();
      const Deadline wake = add_polls(entries, Deadline::max());
      if (::poll(entries.data(), entries.size(), poll_timeout(wake)) < 0 && errno != EINTR)
        return;
      serve(entries);
    }
  }

  void add(SocketFd fd) {
    if (closing_.size() >= kClosingConnectionLimit)
      closing_.erase(closing_.begin());
    closing_.push_back({std::move(fd), std::chrono::steady_clock::now() + kReplyLinger, 0});
  }

  // Appends one entry per connection; returns the earlier of `wake` and their bounds.
  Deadline add_polls(std::vector<pollfd>& entries, Deadline wake) const {
    for (const Closing& c : closing_) {
      wake = std::min(wake, c.until);
      entries.push_back(pollfd{c.fd.get(), POLLIN, 0});
    }
    return wake;
  }

  // `entries` are those add_polls appended, after poll: reads what came and closes the
  // connections that are done.
  void serve(std::span<const pollfd> entries) {
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = closing_.size(); i-- > 0;) {
      const bool drained = entries[i].revents != 0 && drain(closing_[i]);
      if (drained || closing_[i].until <= now)
        closing_.erase(closing_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

 private:
  struct Closing {
    SocketFd fd;
    Deadline until;
    std::size_t dropped;
  };

  // Drops what has come; true when nothing more is to be waited for.
  static bool drain(Closing& c) {
    char buffer[kCallbackReadLimit];
    for (;;) {
      const ssize_t got = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      c.dropped += static_cast<std::size_t>(got);
      if (c.dropped >= kReplyDrainLimit)
        return true;
    }
  }

  std::vector<Closing> closing_;
};

LoopbackListener::LoopbackListener(SocketFd fd, std::chrono::milliseconds line_bound)
    : fd_(std::move(fd)),
      line_bound_(line_bound),
      closing_(std::make_shared<ClosingConnections>()) {}

std::expected<LoopbackListener, std::string> LoopbackListener::open(
    std::chrono::milliseconds line_bound) {
  SocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0)
    return std::unexpected(system_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), kListenBacklog) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return LoopbackListener(std::move(fd), line_bound);
}

std::expected<int, std::string> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(system_error_text(errno));
  return ntohs(address.sin_port);
}

std::expected<void, ListenerError> LoopbackListener::accept_waiting() {
  sockaddr_in peer{};
  socklen_t peer_length = sizeof peer;
  SocketFd connection(::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length,
                                SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (connection.get() < 0) {
    // A peer that gave up between poll and accept, or nothing waiting after all.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
      return {};
    return std::unexpected(system_failure());
  }
  sockaddr_in local{};
  socklen_t local_length = sizeof local;
  if (::getsockname(connection.get(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      peer.sin_family != AF_INET) {
    return {};
  }
  // Another user's program could bring a code of its own consent, and so sign this user in to
  // an account that is not theirs: only this user's peers are read. A peer whose owner cannot
  // be told is refused too.
  const auto owner = loopback_peer_owner(local, peer);
  if (!owner || *owner != ::geteuid())
    return {};
  if (pending_.size() >= kPendingConnectionLimit)
    pending_.erase(pending_.begin());
  pending_.push_back({std::move(connection), {}, std::chrono::steady_clock::now() + line_bound_});
  return {};
}

LoopbackListener::ReadState LoopbackListener::read_pending(Pending& pending) {
  char buffer[kCallbackReadLimit];
  for (;;) {
    if (pending.head.size() >= kCallbackReadLimit)
      return ReadState::complete;
    const ssize_t got =
        ::recv(pending.fd.get(), buffer, kCallbackReadLimit - pending.head.size(), 0);
    if (got == 0)
      return ReadState::complete;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::waiting : ReadState::broken;
    }
    pending.head.append(buffer, static_cast<std::size_t>(got));
    if (pending.head.find('\n') != std::string::npos)
      return ReadState::complete;
  }
}

std::expected<ReceivedRequest, ListenerError> LoopbackListener::next_request(Deadline deadline) {
  std::vector<pollfd> entries;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(ListenerError{WaitFailure::timed_out, "timed out"});
    Deadline wake = deadline;
    entries.assign(1, pollfd{fd_.get(), POLLIN, 0});
    for (const Pending& p : pending_) {
      wake = std::min(wake, p.line_deadline);
      entries.push_back(pollfd{p.fd.get(), POLLIN, 0});
    }
    const std::size_t first_closing = entries.size();
    wake = closing_->add_polls(entries, wake);
    const int ready = ::poll(entries.data(), entries.size(), poll_timeout(wake));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(system_failure());
    }
    closing_->serve(std::span(entries).subspan(first_closing));
    // Connections already waiting first, in the order they came. A connection is dropped when
    // its bound has passed only after what it sent by then has been read.
    const auto now = std::chrono::steady_clock::now();
    std::vector<bool> dropped(pending_.size(), false);
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      Pending& pending = pending_[i];
      const ReadState state =
          entries[i + 1].revents != 0 ? read_pending(pending) : ReadState::waiting;
      if (state == ReadState::complete) {
        ReceivedRequest request{CallbackConnection(std::move(pending.fd), closing_),
                                std::move(pending.head)};
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
        return request;
      }
      dropped[i] = state == ReadState::broken || pending.line_deadline <= now;
    }
    for (std::size_t i = pending_.size(); i-- > 0;) {
      if (dropped[i])
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (entries[0].revents != 0) {
      if (auto accepted = accept_waiting(); !accepted)
        return std::unexpected(accepted.error());
    }
  }
}

bool CallbackConnection::write_all(std::string_view bytes) {
  const Deadline until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd_.get(), POLLOUT, until))
        return false;
      continue;
    }
    if (sent <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void CallbackConnection::finish() {
  ::shutdown(fd_.get(), SHUT_WR);
  if (const auto closing = closing_.lock()) {
    closing->add(std::move(fd_));
    return;
  }
  ClosingConnections alone;  // serves it until its bound as it goes
  alone.add(std::move(fd_));
}

}  // namespace vantoria
