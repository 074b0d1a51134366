#pragma once
// The TCP listener on 127.0.0.1 that receives the browser's redirect after the consent screen.
// Any local program can see its port, so it keeps accepting until the sign-in's deadline and
// serves several connections at once: a peer that connects and says nothing, or stops half-way
// through its request, holds up no other, and a peer of another user is closed unread. Every wait
// is bounded, so an abandoned consent screen never holds the sign-in for ever.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace vantoria {

// A socket descriptor closed on destruction.
using SocketFd = UniqueFd;

using Deadline = std::chrono::steady_clock::time_point;

enum class WaitFailure { timed_out, failed };
struct ListenerError {
  WaitFailure kind = WaitFailure::failed;
  std::string message;  // the system's text
};

class ClosingConnections;

class CallbackConnection {
 public:
  explicit CallbackConnection(SocketFd fd, std::weak_ptr<ClosingConnections> closing = {})
      : fd_(std::move(fd)), closing_(std::move(closing)) {}
  // Writes all of it within a short bound; a failure is reported but the caller may ignore it.
  [[nodiscard]] bool write_all(std::string_view bytes);
  // Ends the reply: the rest of the peer's request is read and dropped (for kReplyLinger at most)
  // so that closing does not reset the connection before the peer has read the page. The listener
  // that handed the connection out does that while it waits for the next request, so call it on
  // the thread that waits; without a listener it is done here.
  void finish();

 private:
  SocketFd fd_;
  std::weak_ptr<ClosingConnections> closing_;
};

// One connection whose first line has come: up to its first line feed, kCallbackReadLimit
// bytes, or what the peer sent before it closed, whichever is first (possibly more bytes than
// the line, when they came together).
struct ReceivedRequest {
  CallbackConnection connection;
  std::string head;
};

// How long one connection may take to send its first line.
inline constexpr std::chrono::milliseconds kRequestLineBound{10'000};
inline constexpr std::size_t kCallbackReadLimit = 4096;
// Connections read at once; a further one makes room by dropping the oldest.
inline constexpr std::size_t kPendingConnectionLimit = 32;
// How long a finished reply's connection is kept for the rest of its peer's request, and how many
// are kept at once (a further one makes room by closing the oldest).
inline constexpr std::chrono::milliseconds kReplyLinger{500};
inline constexpr std::size_t kClosingConnectionLimit = 32;

class LoopbackListener {
 public:
  // Binds 127.0.0.1 at a port the system picks. Error: the system's text.
  [[nodiscard]] static std::expected<LoopbackListener, std::string> open(
      std::chrono::milliseconds line_bound = kRequestLineBound);
  [[nodiscard]] std::expected<int, std::string> port() const;
  // Accepts and reads until one connection has sent its first line, or the deadline. Connections
  // still being read, and finished ones still being closed, stay with the listener for the next
  // call.
  [[nodiscard]] std::expected<ReceivedRequest, ListenerError> next_request(Deadline deadline);

 private:
  struct Pending {
    SocketFd fd;
    std::string head;
    Deadline line_deadline;
  };

  LoopbackListener(SocketFd fd, std::chrono::milliseconds line_bound);
  // Takes one waiting connection, if it is of this user. Error: the listener itself failed.
  std::expected<void, ListenerError> accept_waiting();
  enum class ReadState { waiting, complete, broken };
  // Reads what a pending connection has sent so far.
  static ReadState read_pending(Pending& pending);

  SocketFd fd_;
  std::chrono::milliseconds line_bound_;
  std::vector<Pending> pending_;
  // Shared with the connections handed out, which come back here once their reply is written.
  std::shared_ptr<ClosingConnections> closing_;
};

}  // namespace vantoria
