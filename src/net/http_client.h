#pragma once
// The one HTTP client every Google request goes through (libcurl underneath).
//
// HTTP/1.1 only, TLS verified, 20 s connect time-out, TCP keep-alive and no-delay, shared DNS and
// TLS session caches, connections kept with idle transfer handles (never shared by two transfers
// at once), the proxy environment variables, no cookie store, no content decoding (byte counts
// must match the ranges asked for). Redirects are followed by the
// client itself (at most 10) so that Authorization, Cookie and a request body never reach a host
// other than the one the request was built for: a redirect elsewhere drops the two headers, and
// one that would carry the body there is not followed. Plain http is accepted only for loopback
// hosts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria::net {

struct Header {
  std::string name;
  std::string value;
};

// The first header of that name, compared without regard to ASCII case.
[[nodiscard]] std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                                          std::string_view name);

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // A body held in memory (form, JSON, a small upload).
  std::string body;
  // A streamed body instead: called with a buffer to fill; returns the bytes written (0 = end), or
  // an error text that fails the request. body_size is sent as Content-Length.
  std::function<std::expected<std::size_t, std::string>(std::span<char>)> body_source;
  std::uint64_t body_size = 0;
  // Limit on the whole request, redirects included; none by default.
  std::optional<std::chrono::milliseconds> timeout;
  bool follow_redirects = true;
  // Polled at least every 50 ms while connecting, waiting and streaming.
  std::shared_ptr<std::atomic<bool>> cancel;
};

struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;
  std::string final_url;  // after redirects

  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

struct Response : ResponseHead {
  std::string body;
};

enum class ErrorKind {
  invalid_request,  // refused before anything was sent (bad URL, bad header value, http to a remote
                    // host)
  connect,          // could not connect or resolve
  timeout,          // the request's own time-out passed
  cancelled,        // the cancel flag was set
  stopped,          // a stream handler asked to stop
  transfer,         // the connection failed mid-way, TLS failure, too many redirects, ...
  too_large,        // an answer read into memory was larger than the client's bound
};

struct Error {
  ErrorKind kind = ErrorKind::transfer;
  std::string message;  // English, without the request address
};

// Receives a response as it arrives: the head once (after the last redirect), then the body in
// pieces. Returning false from either stops the transfer with ErrorKind::stopped.
struct StreamHandler {
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::span<const char>)> on_body;
};

// Far above any page or JSON answer Google sends; file bodies go through stream(), unbounded.
inline constexpr std::uint64_t kMaxBodyInMemory = 64ULL * 1024 * 1024;

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{20'000};
  // Limit for every request of this client that sets none itself (the short-lived sign-in clients).
  std::optional<std::chrono::milliseconds> request_timeout;
  std::optional<std::string> user_agent;  // sent only when the request sets none
  int max_redirects = 10;
  // The most send() reads into memory; a longer answer fails with ErrorKind::too_large.
  std::uint64_t max_body_in_memory = kMaxBodyInMemory;
};

class HttpClient {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<HttpClient>, std::string> create(
      ClientSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole body into memory, up to the client's bound.
  [[nodiscard]] std::expected<Response, Error> send(const Request& request);
  // Sends the request and hands the response to the handler as it arrives.
  [[nodiscard]] std::expected<ResponseHead, Error> stream(const Request& request,
                                                          const StreamHandler& handler);

 private:
  struct Impl;
  // Lets create() use std::make_shared while nobody else can call the constructor.
  struct PrivateKey {
    explicit PrivateKey() = default;
  };

 public:
  HttpClient(PrivateKey, std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantoria::net
