#pragma once
// The download benchmarks' fake content host: the public download route of the fake Drive
// ("/download?id=...&export=download&confirm=t", Range "bytes=N-" answered with 206), served from
// one large static buffer with large send() calls and one thread per connection, so that serving is
// never what limits the measured client. A file's bytes are the buffer repeated; its size is part
// of its id ("size-<bytes>-<n>"); an id ending in "-close" gets its 200 answers without a
// Content-Length, ended by closing the connection. Every thread is the server's own and is joined
// when it ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_listener.h"

namespace vantoria::bench {

class BenchContentServer {
 public:
  static constexpr std::size_t kBlock = 64 * 1024 * 1024;

  BenchContentServer() : block_(kBlock) {
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i + 8 <= kBlock; i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(block_.data() + i, &v, 8);
    }
    listener_ = listen_on_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  BenchContentServer(const BenchContentServer&) = delete;
  BenchContentServer& operator=(const BenchContentServer&) = delete;

  // Shutting the sockets down wakes every accept, recv and send, so each thread ends at once.
  ~BenchContentServer() {
    stopping_.store(true);
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      const std::lock_guard lock(mutex_);
      for (const int fd : connections_)
        ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : servers_)
      t.join();
    ::close(listener_);
  }

  [[nodiscard]] std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  [[nodiscard]] static std::string file_id(std::uint64_t size, int n, bool ends_at_close = false) {
    return fmt::format("size-{}-{}{}", size, n, ends_at_close ? "-close" : "");
  }
  [[nodiscard]] std::string download_url(const std::string& id) const {
    return fmt::format("{}/download?id={}&export=download&confirm=t", url(), id);
  }
  [[nodiscard]] const std::vector<char>& block() const { return block_; }

 private:
  void accept_loop() {
    while (!stopping_.load()) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      const std::lock_guard lock(mutex_);
      if (stopping_.load()) {
        ::close(fd);
        break;
      }
      connections_.push_back(fd);
      servers_.emplace_back([this, fd] {
        serve(fd);
        // Closed under the lock, so the destructor never shuts down a number reused meanwhile.
        const std::lock_guard closing(mutex_);
        std::erase(connections_, fd);
        ::close(fd);
      });
    }
  }

  static std::uint64_t size_of(const std::string& target) {
    const auto at = target.find("id=size-");
    if (at == std::string::npos)
      return 0;
    return std::strtoull(target.c_str() + at + 8, nullptr, 10);
  }

  bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int fd) {
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::string pending;
    char buffer[16384];
    for (;;) {
      std::size_t end = 0;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
          return;
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string head = pending.substr(0, end);
      pending.erase(0, end + 4);
      const auto line_end = head.find("\r\n");
      const std::string request_line = head.substr(0, line_end);
      const auto sp1 = request_line.find(' ');
      const auto sp2 = request_line.find(' ', sp1 + 1);
      const std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
      const std::uint64_t size = size_of(target);
      const bool ends_at_close = target.find("-close&") != std::string::npos;
      std::uint64_t from = 0;
      bool ranged = false;
      for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
        const auto next = head.find("\r\n", at + 2);
        std::string field =
            head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        if (field.size() > 12 && strncasecmp(field.c_str(), "Range: bytes=", 13) == 0) {
          from = std::strtoull(field.c_str() + 13, nullptr, 10);
          ranged = true;
        }
        at = next;
      }
      std::string reply;
      if (ranged && from >= size) {
        reply = fmt::format(
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{}\r\n"
            "Content-Length: 0\r\n\r\n",
            size);
        if (!send_all(fd, reply.data(), reply.size()))
          break;
        continue;
      }
      const bool close_after = ends_at_close && !ranged;
      if (ranged)
        reply = fmt::format("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes {}-{}/{}\r\n",
                            from, size - 1, size);
      else
        reply = "HTTP/1.1 200 OK\r\n";
      reply +=
          "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
          "filename=\"f.bin\"\r\n";
      reply += close_after ? std::string("Connection: close\r\n\r\n")
                           : fmt::format("Content-Length: {}\r\n\r\n", size - from);
      if (!send_all(fd, reply.data(), reply.size()))
        break;
      std::uint64_t at = from;
      bool ok = true;
      while (ok && at < size) {
        const std::size_t offset = at % kBlock;
        const std::size_t piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(size - at, std::min<std::size_t>(kBlock - offset, 4u << 20)));
        ok = send_all(fd, block_.data() + offset, piece);
        at += piece;
      }
      if (!ok || close_after)
        break;
    }
  }

  std::vector<char> block_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> servers_;
};

}  // namespace vantoria::bench
