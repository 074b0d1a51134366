// Streams one large body from a local server into a file, once through HttpClient and once through
// the curl program, and prints both throughputs and their ratio.
//
//   http_stream_bench [SIZE [RUNS]]    SIZE in bytes or with K, M, G (default 1G), RUNS default 3

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on destruction; -1 means none. It can be moved but not copied,
// so no descriptor is closed twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping hands the old descriptor to the source. When the source is a temporary, it is closed
  // at the end of that statement, which run_ours relies on to close its file early.
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// A single write may take only part of the data, so the loop advances until all of it is written.
// An interrupted call is retried; other errors give false.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a connection closed by the client into an error return; otherwise SIGPIPE
    // would end the whole benchmark.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Answers every GET with `size` bytes from one static buffer: serving is never the bottleneck.
class BlastServer {
 public:
  explicit BlastServer(std::uint64_t size) : size_(size), buffer_(4 * 1024 * 1024) {
    for (std::size_t i = 0; i < buffer_.size(); ++i) {
      // The cast keeps the low byte, so the pattern repeats every 256 bytes: i = 9 gives 279,
      // stored as 23.
      buffer_[i] = static_cast<char>(i * 31);
    }
    listener_ = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so the system picks a free one, which getsockname reads back after the
    // bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 64) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fmt::print(stderr, "http_stream: cannot listen on 127.0.0.1\n");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    // Started last, when the listener and the buffer it uses are ready.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The order matters. The flag goes first, so that the accept failing after the shutdown is taken
  // as the end. The acceptor is joined before the two lists are read, since it alone adds to them
  // and no lock guards them.
  ~BlastServer() {
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    acceptor_.join();
    for (const int fd : open_fds_) {
      ::shutdown(fd, SHUT_RDWR);  // ends keep-alive waits of pooled connections
    }
    // Joined before any descriptor is closed, so no thread can use a number that has been given to
    // something else.
    for (auto& t : connections_) {
      t.join();
    }
    for (const int fd : open_fds_) {
      ::close(fd);
    }
  }
  [[nodiscard]] std::string url() const { return fmt::format("http://127.0.0.1:{}/blob", port_); }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Without the flag a failed accept is taken as passing, and the loop tries again.
        if (stopping_) {
          return;
        }
        continue;
      }
      open_fds_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }
  // The descriptor stays open until the destructor so that shutting it down there is safe.
  void serve(int fd) {
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::string pending;
    char input[4096];
    for (;;) {
      // A request ends at the blank line. Its method, path and headers are not looked at; the
      // answer is the same for each.
      while (pending.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, input, sizeof input, 0);
        // Ends the thread when the client closes the connection or the destructor shuts it down.
        if (n <= 0) {
          return;
        }
        pending.append(input, static_cast<std::size_t>(n));
      }
      // Removes one request head and keeps bytes that already belong to the next one.
      pending.erase(0, pending.find("\r\n\r\n") + 4);
      const std::string head = fmt::format(
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\n\r\n",
          size_);
      if (!send_all(fd, head.data(), head.size())) {
        return;
      }
      // The body is the buffer sent repeatedly: 10 MiB goes out as pieces of 4, 4 and 2 MiB.
      for (std::uint64_t left = size_; left > 0;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
        if (!send_all(fd, buffer_.data(), piece)) {
          return;
        }
        left -= piece;
      }
    }
  }

  std::uint64_t size_;
  std::vector<char> buffer_;
  FileDescriptor listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
};

// Accepts fractions: "1.5G" gives 1610612736. Only the first character after the number is
// examined, so "2MiB" counts as 2M. Text without a number, zero and negative values give nullopt.
std::optional<std::uint64_t> parse_size(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || value <= 0) {
    return std::nullopt;
  }
  double factor = 1;
  switch (*end) {
    case 'k':
    case 'K':
      factor = 1024.0;
      break;
    case 'm':
    case 'M':
      factor = 1024.0 * 1024;
      break;
    case 'g':
    case 'G':
      factor = 1024.0 * 1024 * 1024;
      break;
    case '\0':
      break;
    default:
      return std::nullopt;
  }
  return static_cast<std::uint64_t>(value * factor);
}

// Seconds for one HttpClient download into `file`, or nullopt on failure.
std::optional<double> run_ours(vantoria::net::HttpClient& client, const std::string& url,
                               const std::filesystem::path& file, std::uint64_t size) {
  const auto start = Clock::now();
  // O_TRUNC empties the file left by the previous run. Opening it is part of the measured time.
  FileDescriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    return std::nullopt;
  }
  std::uint64_t received = 0;
  vantoria::net::Request request;
  request.url = url;
  // Each piece is written from inside the callback, so the body is never collected in memory here;
  // the write's success is reported back to the client.
  const auto result = client.stream(request, {.on_body = [&](std::span<const char> piece) {
                                      received += piece.size();
                                      return write_all(out.get(), piece.data(), piece.size());
                                    }});
  // Closes the file before the clock is read, so the close is counted, as it is for curl, which
  // must exit first.
  out = FileDescriptor();
  if (!result || received != size) {
    fmt::print(stderr, "http_stream: vantoria download failed: {}\n",
               result ? "short body" : result.error().message);
    return std::nullopt;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<double> run_curl(const std::string& url, const std::filesystem::path& file,
                               std::uint64_t size) {
  // Covers starting the curl process as well as the transfer.
  const auto start = Clock::now();
  // The child only replaces itself with curl; if that fails it leaves with 127, which the parent
  // sees as a failed run.
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("curl", "curl", "-s", "-o", file.c_str(), url.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // The checks run left to right, so status is examined only after waitpid has returned this very
  // child.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "http_stream: curl failed (is it installed?)\n");
    return std::nullopt;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::error_code error;
  // On an error file_size returns the largest possible value, so a missing file fails the
  // comparison too.
  if (std::filesystem::file_size(file, error) != size) {
    fmt::print(stderr, "http_stream: curl wrote a file of the wrong size\n");
    return std::nullopt;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument the size is 2^30 bytes, 1 GiB.
  const auto size = argc > 1 ? parse_size(argv[1]) : std::optional<std::uint64_t>(1ULL << 30);
  // At least one run is made: atoi gives 0 for text without a number, and max lifts it to 1.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (!size) {
    fmt::print(stderr, "usage: http_stream_bench [SIZE[K|M|G] [RUNS]]\n");
    return 2;
  }
  // One client serves all the runs, so later ones can reuse what it keeps, such as open
  // connections.
  auto client = vantoria::net::HttpClient::create();
  if (!client) {
    fmt::print(stderr, "http_stream: {}\n", client.error());
    return 1;
  }
  BlastServer server(*size);
  // mkdtemp overwrites the six X in place, so the name must be a writable string and the path is
  // built from it only afterwards.
  std::string folder_template =
      (std::filesystem::temp_directory_path() / "vantoria-bench-XXXXXX").string();
  if (::mkdtemp(folder_template.data()) == nullptr) {
    fmt::print(stderr, "http_stream: cannot create a temporary folder\n");
    return 1;
  }
  const std::filesystem::path folder(folder_template);
  const auto file = folder / "body.bin";

  // Zero marks that no run has been recorded; afterwards the shorter time is kept for each side.
  double best_ours = 0;
  double best_curl = 0;
  bool ok = true;
  for (int i = 0; i < runs && ok; ++i) {
    // Alternate so that neither side always meets a warm or cold page cache.
    const auto ours = run_ours(**client, server.url(), file, *size);
    const auto theirs = run_curl(server.url(), file, *size);
    // A failure on either side stops the loop, and no rates are printed.
    ok = ours && theirs;
    if (ok) {
      best_ours = best_ours == 0 ? *ours : std::min(best_ours, *ours);
      best_curl = best_curl == 0 ? *theirs : std::min(best_curl, *theirs);
    }
  }
  // With an error code, a failed cleanup neither throws nor changes the result.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (!ok) {
    return 1;
  }
  // For 1 GiB, 0.5 s against curl's 0.8 s gives 2.00 and 1.25 GiB/s, a ratio of 1.60.
  const double gib = static_cast<double>(*size) / (1024.0 * 1024 * 1024);
  const double ours_rate = gib / best_ours;
  const double curl_rate = gib / best_curl;
  fmt::print(
      "http_stream: vantoria {:.2f} GiB/s, curl {:.2f} GiB/s, ratio {:.2f} (target >= 1.5)\n",
      ours_rate, curl_rate, ours_rate / curl_rate);
  return 0;
}
