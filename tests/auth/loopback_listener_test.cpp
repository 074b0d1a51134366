#include "auth/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace vantoria {
namespace {

using namespace std::chrono_literals;

SocketFd connect_to(int port) {
  SocketFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

Deadline in(std::chrono::milliseconds d) {
  return std::chrono::steady_clock::now() + d;
}

TEST(LoopbackListener, ReadsTheFirstLineEvenWhenItArrivesInPieces) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  SocketFd peer = connect_to(listener->port().value());
  auto connection = listener->accept_one(in(2s));
  ASSERT_TRUE(connection);
  std::thread writer([&] {
    ASSERT_EQ(::send(peer.get(), "GET /callback?co", 16, 0), 16);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(::send(peer.get(), "de=x HTTP/1.1\r\n", 15, 0), 15);
  });
  const auto head = connection->read_request_head(in(2s));
  writer.join();
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, "GET /callback?code=x HTTP/1.1\r\n");
}

TEST(LoopbackListener, ReadingStopsAt4096BytesAtThePeersCloseOrTheDeadline) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  {
    SocketFd peer = connect_to(listener->port().value());
    auto connection = listener->accept_one(in(2s));
    ASSERT_TRUE(connection);
    const std::string long_line(5000, 'a');
    ASSERT_EQ(::send(peer.get(), long_line.data(), long_line.size(), 0), 5000);
    EXPECT_EQ(connection->read_request_head(in(2s)).value().size(), kCallbackReadLimit);
  }
  {
    SocketFd peer = connect_to(listener->port().value());
    auto connection = listener->accept_one(in(2s));
    ASSERT_TRUE(connection);
    ASSERT_EQ(::send(peer.get(), "GET", 3, 0), 3);
    ::shutdown(peer.get(), SHUT_WR);
    EXPECT_EQ(connection->read_request_head(in(2s)).value(), "GET");
  }
  {
    SocketFd peer = connect_to(listener->port().value());
    auto connection = listener->accept_one(in(2s));
    ASSERT_TRUE(connection);
    const auto silent = connection->read_request_head(in(200ms));
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, WaitFailure::timed_out);
  }
  const auto nobody = listener->accept_one(in(200ms));
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().kind, WaitFailure::timed_out);
}

}  // namespace
}  // namespace vantoria
