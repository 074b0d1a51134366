#include "auth/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/socket_owner.h"

namespace vantoria {
namespace {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kDeadline = 60s;

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

SocketFd connect_to(int port) {
  SocketFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in address = loopback_address(port);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

void send_text(const SocketFd& fd, std::string_view text) {
  ASSERT_EQ(::send(fd.get(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
}

// Whether the peer closed the connection, seen within the deadline.
bool reads_the_end(const SocketFd& fd) {
  pollfd readable{fd.get(), POLLIN, 0};
  char byte = 0;
  return ::poll(&readable, 1, static_cast<int>(kDeadline / 1ms)) == 1 &&
         ::recv(fd.get(), &byte, 1, 0) == 0;
}

Deadline in(std::chrono::milliseconds d) {
  return std::chrono::steady_clock::now() + d;
}

void expect_timed_out(const std::expected<ReceivedRequest, ListenerError>& got) {
  ASSERT_FALSE(got) << got->head;
  EXPECT_EQ(got.error().kind, WaitFailure::timed_out);
}

TEST(LoopbackListener, ReadsTheFirstLineEvenWhenItArrivesInPieces) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  SocketFd peer = connect_to(listener->port().value());
  std::thread writer([&] {
    send_text(peer, "GET /callback?co");
    std::this_thread::sleep_for(100ms);
    send_text(peer, "de=x HTTP/1.1\r\n");
  });
  const auto request = listener->next_request(in(10s));
  writer.join();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->head, "GET /callback?code=x HTTP/1.1\r\n");
}

TEST(LoopbackListener, ReadingStopsAt4096BytesOrAtThePeersClose) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  const int port = listener->port().value();
  {
    SocketFd peer = connect_to(port);
    send_text(peer, std::string(5000, 'a'));
    EXPECT_EQ(listener->next_request(in(10s)).value().head.size(), kCallbackReadLimit);
  }
  {
    SocketFd peer = connect_to(port);
    send_text(peer, "GET");
    ::shutdown(peer.get(), SHUT_WR);
    EXPECT_EQ(listener->next_request(in(10s)).value().head, "GET");
  }
  expect_timed_out(listener->next_request(in(200ms)));
}

// Connections that say nothing, or too little, hold up neither the next connection nor the wait;
// one is dropped when its own bound has passed, the wait ends at its deadline.
TEST(LoopbackListener, SilentConnectionsHoldUpNothing) {
  auto listener = LoopbackListener::open(300ms);
  ASSERT_TRUE(listener);
  const int port = listener->port().value();
  SocketFd silent = connect_to(port);
  SocketFd partial = connect_to(port);
  send_text(partial, "GET /callback?code=");
  SocketFd browser = connect_to(port);
  send_text(browser, "GET /callback?code=c HTTP/1.1\r\n");
  const auto started = std::chrono::steady_clock::now();
  const auto request = listener->next_request(in(kDeadline));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->head, "GET /callback?code=c HTTP/1.1\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, kDeadline / 3);

  // Past its bound the silent connection is closed: the peer reads the end of the stream.
  expect_timed_out(listener->next_request(in(1s)));
  EXPECT_TRUE(reads_the_end(silent));
  EXPECT_TRUE(reads_the_end(partial));
}

// Everything the peer sends until it closes, or what came by the deadline.
std::string read_to_the_end(const SocketFd& fd) {
  const Deadline until = in(kDeadline);
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    pollfd readable{fd.get(), POLLIN, 0};
    if (left <= 0ms || ::poll(&readable, 1, static_cast<int>(left / 1ms)) != 1)
      return text;
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got <= 0)
      return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Other programs' connections that stop short (silent, half a first line, a head without the body
// it announces) hold up no callback: each is refused, and what it still sends is waited for beside
// the other connections, not in turn.
TEST(LoopbackListener, StrangersThatStopShortHoldUpNoCallback) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  const int port = listener->port().value();
  // The sign-in's wait: every request but the callback is refused, the callback answered.
  std::jthread sign_in([&] {
    for (;;) {
      auto request = listener->next_request(in(kDeadline));
      ASSERT_TRUE(request) << request.error().message;
      const bool callback = request->head.starts_with("GET /callback?code=");
      if (request->connection.write_all(callback ? "HTTP/1.1 200 OK\r\n\r\nsigned in"
                                                 : "HTTP/1.1 400 Bad Request\r\n\r\nrefused"))
        request->connection.finish();
      if (callback)
        return;
    }
  });
  constexpr int kStrangers = 40;
  constexpr int kHeadsWithoutBody = 24;
  std::vector<SocketFd> strangers;
  const auto started = Clock::now();
  for (int i = 0; i < kStrangers; ++i) {
    strangers.push_back(connect_to(port));
    if (i < kHeadsWithoutBody)
      send_text(strangers.back(), "POST /callback HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
    else if (i % 2 == 0)
      send_text(strangers.back(), "GET /callback?co");
  }
  SocketFd browser = connect_to(port);
  send_text(browser, "GET /callback?code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string reply = read_to_the_end(browser);
  const auto answered_after = Clock::now() - started;
  sign_in.join();
  EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\n\r\nsigned in");
  // Refused one after another, the heads would hold the callback for kHeadsWithoutBody times
  // kReplyLinger (12 s) from the first stranger's connection on, however fast the machine: none of
  // them sends its body or closes before the callback is answered. Served side by side, the
  // callback waits for no linger, only for the listener's work, which is what a busy machine
  // stretches; so the bound is that serial time itself and says nothing of the machine's speed.
  EXPECT_LT(answered_after, kHeadsWithoutBody * kReplyLinger);
  EXPECT_EQ(read_to_the_end(strangers.front()), "HTTP/1.1 400 Bad Request\r\n\r\nrefused");
}

// A connection from a program of another user is closed unread, however right its request.
TEST(LoopbackListener, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only the superuser can connect as another user here";
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  const int port = listener->port().value();
  int closed[2];
  ASSERT_EQ(::pipe(closed), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only calls that are safe after fork: the child holds its connection open until the listener
    // closes it, then tells the parent so.
    ::close(closed[0]);
    constexpr uid_t kNobody = 65534;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback_address(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      ::_exit(3);
    constexpr char kLine[] = "GET /callback?code=theirs HTTP/1.1\r\n";
    if (::send(fd, kLine, sizeof kLine - 1, 0) != static_cast<ssize_t>(sizeof kLine - 1))
      ::_exit(4);
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    (void)!::write(closed[1], "x", 1);
    ::_exit(0);
  }
  ::close(closed[1]);
  // Once the listener has closed theirs, my own request follows: the listener must still be
  // waiting for it.
  SocketFd mine;
  std::atomic<bool> theirs_closed = false;
  std::jthread me([&] {
    pollfd told{closed[0], POLLIN, 0};
    theirs_closed = ::poll(&told, 1, static_cast<int>(kDeadline / 1ms)) == 1;
    mine = connect_to(port);
    send_text(mine, "GET /callback?code=mine HTTP/1.1\r\n");
  });
  std::string head;
  {
    const auto request = listener->next_request(in(kDeadline));
    head = request ? request->head : "no request: " + request.error().message;
  }
  me.join();
  ::close(closed[0]);
  if (!theirs_closed)
    ::kill(child, SIGKILL);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(theirs_closed) << "their connection was not closed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(head, "GET /callback?code=mine HTTP/1.1\r\n");
}

TEST(SocketOwner, ThePeersOwnerFromTheSocketTables) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  SocketFd peer = connect_to(listener->port().value());
  sockaddr_in peer_address{};
  socklen_t length = sizeof peer_address;
  ASSERT_EQ(::getsockname(peer.get(), reinterpret_cast<sockaddr*>(&peer_address), &length), 0);
  const sockaddr_in local = loopback_address(listener->port().value());
  EXPECT_EQ(loopback_peer_owner(local, peer_address), ::geteuid());
  // A port nobody uses is in no table.
  sockaddr_in unused = peer_address;
  unused.sin_port = 0;
  EXPECT_FALSE(loopback_peer_owner(local, unused));

  // Rows as the kernel writes them: a closed socket (inode 0) names no owner.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        "
      "0 51234 1 0000000000000000 20 4 30 10 -1\n"
      "   1: 0100007F:9C41 0100007F:1F90 06 00000000:00000000 03:00001770 00000000     0        "
      "0 0 3 0000000000000000\n";
  EXPECT_EQ(find_socket_owner(table, "0100007F:9C40", "0100007F:1F90"), 1001u);
  EXPECT_EQ(find_socket_owner(table, "0100007F:1F90", "0100007F:9C40"), std::nullopt);
  EXPECT_EQ(find_socket_owner(table, "0100007F:9C41", "0100007F:1F90"), std::nullopt);
}

}  // namespace
}  // namespace vantoria
