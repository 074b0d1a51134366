#pragma once
// The upload benchmarks' fake Drive upload host: resumable sessions ("POST
// /upload/drive/v3/files?uploadType=resumable" answers a Location; "PUT ...&upload_id=..." with
// Content-Range takes a chunk and answers 308 with Range, or 200 for the last one). Bodies are
// received with large recv() calls into one buffer per connection and thrown away, one thread per
// connection, so that receiving is never what limits the measured client. A PUT to a session that
// was never created is taken as well, so that curl can send the same chunks without a POST.
// The server owns its threads: the destructor shuts every socket down and joins them all.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_listener.h"

namespace vantoria::bench {

class BenchUploadServer {
 public:
  BenchUploadServer() {
    listener_ = listen_on_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~BenchUploadServer() {
    {
      const std::scoped_lock lock(mutex_);
      stopping_ = true;
      // Wakes accept() and every recv() still waiting.
      ::shutdown(listener_, SHUT_RDWR);
      for (const int fd : open_)
        ::shutdown(fd, SHUT_RDWR);
    }
    acceptor_.join();
    for (auto& connection : connections_)
      connection.join();
    ::close(listener_);
  }

  BenchUploadServer(const BenchUploadServer&) = delete;
  BenchUploadServer& operator=(const BenchUploadServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  [[nodiscard]] std::string session_url(const std::string& id) const {
    return fmt::format("{}/upload/drive/v3/files?uploadType=resumable&upload_id={}", url(), id);
  }
  // Body bytes received by all connections so far.
  [[nodiscard]] std::uint64_t received() const { return received_.load(); }

  // What the server takes in at most: `senders` raw connections each sending `bytes` in one PUT
  // from memory at once, in GiB/s.
  [[nodiscard]] double ceiling(int senders, std::uint64_t bytes) const {
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < senders; ++i) {
      threads.emplace_back([this, bytes, i] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
          return;
        const std::string head = fmt::format(
            "PUT /upload/drive/v3/files?uploadType=resumable&upload_id=ceiling{} HTTP/1.1\r\n"
            "Host: x\r\nContent-Range: bytes 0-{}/{}\r\nContent-Length: {}\r\n\r\n",
            i, bytes - 1, bytes, bytes);
        send_all(fd, head.data(), head.size());
        static const std::vector<char> block(4 << 20);
        for (std::uint64_t sent = 0; sent < bytes;) {
          const std::size_t piece =
              static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - sent));
          if (!send_all(fd, block.data(), piece))
            break;
          sent += piece;
        }
        char answer[512];
        (void)::recv(fd, answer, sizeof answer, 0);
        ::close(fd);
      });
    }
    for (auto& t : threads)
      t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(bytes) * senders / seconds / (1024.0 * 1024 * 1024);
  }

 private:
  static bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const std::scoped_lock lock(mutex_);
      if (stopping_) {
        if (fd >= 0)
          ::close(fd);
        return;
      }
      if (fd < 0)
        continue;
      open_.push_back(fd);
      // Only the acceptor and the destructor (after joining it) touch the list of threads.
      connections_.emplace_back([this, fd] {
        serve(fd);
        const std::scoped_lock closing(mutex_);
        std::erase(open_, fd);
        ::close(fd);
      });
    }
  }

  static std::string header(const std::string& head, const char* name) {
    const std::string key = fmt::format("\r\n{}:", name);
    const auto at = strcasestr(head.c_str(), key.c_str());
    if (at == nullptr)
      return {};
    const char* value = at + key.size();
    while (*value == ' ')
      ++value;
    const char* end = std::strstr(value, "\r\n");
    return end ? std::string(value, end) : std::string(value);
  }

  void serve(int fd) {
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::vector<char> buffer(1 << 20);
    std::string pending;
    for (;;) {
      std::size_t end = 0;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer.data(), 16384, 0);
        if (n <= 0)
          return;
        pending.append(buffer.data(), static_cast<std::size_t>(n));
      }
      const std::string head = pending.substr(0, end + 2);
      pending.erase(0, end + 4);
      std::uint64_t length = std::strtoull(header(head, "Content-Length").c_str(), nullptr, 10);
      const std::uint64_t from_pending = std::min<std::uint64_t>(length, pending.size());
      pending.erase(0, from_pending);
      std::uint64_t left = length - from_pending;
      while (left > 0) {
        const ssize_t n =
            ::recv(fd, buffer.data(),
                   static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())), 0);
        if (n <= 0)
          return;
        left -= static_cast<std::uint64_t>(n);
      }
      received_ += length;
      std::string reply;
      if (head.starts_with("POST ")) {
        const auto id = next_session_.fetch_add(1);
        reply = fmt::format("HTTP/1.1 200 OK\r\nLocation: {}\r\nContent-Length: 0\r\n\r\n",
                            session_url(fmt::format("s{}", id)));
      } else {
        // "bytes a-b/total": answers as Drive does for a session holding bytes 0..b.
        const std::string range = header(head, "Content-Range");
        const auto dash = range.find('-');
        const auto slash = range.find('/');
        const std::uint64_t last = std::strtoull(range.c_str() + dash + 1, nullptr, 10);
        const std::uint64_t total = std::strtoull(range.c_str() + slash + 1, nullptr, 10);
        if (last + 1 >= total)
          reply =
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n"
              "{\"id\":\"file\"}";
        else
          reply = fmt::format(
              "HTTP/1.1 308 Resume Incomplete\r\nRange: bytes=0-{}\r\nContent-Length: 0\r\n\r\n",
              last);
      }
      if (!send_all(fd, reply.data(), reply.size()))
        return;
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> open_;  // sockets of connections being served
  std::vector<std::thread> connections_;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> next_session_{1};
};

}  // namespace vantoria::bench
