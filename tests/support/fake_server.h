#pragma once
// A real HTTP server on 127.0.0.1 (a free port) for tests: routes are added by the test, every
// request is recorded exactly as it crossed the wire, and faults can be injected per reply or for
// the next N requests (stalls before the head, a connection dropped after N body bytes, chosen
// statuses and headers, chunked, trickled or repeated bodies). Started by the constructor on its
// own thread, stopped by the destructor, which never waits for a stall.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "net/http_client.h"

namespace httplib {
class Server;
}

namespace vantoria::fake {

struct RecordedRequest {
  std::string method;
  std::string version;  // "HTTP/1.1"
  std::string path;     // as received, still percent-encoded
  std::string query;    // as received, without the "?"
  std::vector<net::Header> headers;
  std::string body;
  int remote_port = 0;  // tells connections apart (reuse checks)

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // The query string decoded into name/value pairs (form rules: "+" is a space).
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> query_params() const;
  // The first query value of that name.
  [[nodiscard]] std::optional<std::string> query_param(std::string_view name) const;
};

// Decodes "a=1&b=x+y" into pairs; used for query strings and form bodies.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> decode_form(std::string_view text);

struct Reply {
  int status = 200;
  std::vector<net::Header> headers;  // Content-Type goes here too
  std::string body;

  // Faults.
  // Wait before the head is sent: for this long, or (stall_until_released) until release_stalls()
  // or the server's end, whichever comes first.
  std::chrono::milliseconds stall{0};
  bool stall_until_released = false;
  // Send the head and this many body bytes, then wait until release_stalls() (a release since the
  // request was recorded counts) or the server's end: a gate at a chosen moment of the body.
  std::optional<std::size_t> hold_after;
  // Announce the whole body in Content-Length but close the connection after this many bytes.
  std::optional<std::size_t> drop_after;
  // Send the body with chunked transfer coding instead of a Content-Length.
  bool chunked = false;
  // Send the body with neither: it ends where the connection closes, also after a drop.
  bool ends_at_close = false;
  // Send the body in pieces of this many bytes with a pause after each.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_pause{0};
  // Close the connection without any answer, once the request has been read (a lost answer).
  bool hang_up = false;
  // Send the (non-empty) body over and over until this many bytes have gone: a large answer the
  // server does not hold. Each piece is at most one copy of the body long.
  std::optional<std::uint64_t> repeated_size;

  [[nodiscard]] static Reply text(std::string body, int status = 200,
                                  std::string content_type = "text/plain");
  [[nodiscard]] static Reply json(std::string body, int status = 200);
  [[nodiscard]] static Reply redirect(std::string location, int status = 302);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  [[nodiscard]] std::string url() const;
  // The same server under the name "localhost": a different origin for the client.
  [[nodiscard]] std::string localhost_url() const;

  // Answers requests whose method matches ("*" for any) and whose whole raw path matches the
  // regular expression. The route added last wins. Unrouted requests get 404.
  void route(std::string method, const std::string& path_pattern, Handler handler);
  void route(std::string method, const std::string& path_pattern, Reply reply);

  // Changes the replies to the next `count` requests, whatever their route.
  void fault_next(std::size_t count, std::function<void(Reply&)> change);
  // Ends every stall_until_released wait now.
  void release_stalls();

  // The log keeps at most this many bytes of each request body (handlers still see all of it), so
  // that large uploads do not pile up in memory.
  void set_recorded_body_limit(std::size_t bytes);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::size_t request_count() const;
  void clear_requests();
  // Waits until every connection has been served and closed (also those of a client that was
  // killed with a request still in the socket); false on time-out.
  [[nodiscard]] bool wait_until_no_connections(std::chrono::milliseconds timeout) const;
  // Waits until at least `count` requests were recorded; false on time-out.
  [[nodiscard]] bool wait_for_requests(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  struct PendingFault {
    std::size_t remaining;
    std::function<void(Reply&)> change;
  };

  [[nodiscard]] Reply answer(const RecordedRequest& request);
  // Sleeps for `duration`, or less when `until_released` and release_stalls() was called since
  // `generation` was read; false when the server stops.
  bool pause(std::chrono::milliseconds duration, bool until_released, std::uint64_t generation);
  void cut_open_connections() const;
  // Shuts the socket of the connection from `remote_port` down.
  void cut_connection(int remote_port) const;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  int listen_socket_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Route> routes_;
  std::vector<PendingFault> faults_;
  std::vector<RecordedRequest> requests_;
  std::uint64_t release_generation_ = 0;
  std::size_t recorded_body_limit_ = SIZE_MAX;
  std::shared_ptr<std::atomic<int>> active_connections_ = std::make_shared<std::atomic<int>>(0);
  bool stopping_ = false;
};

}  // namespace vantoria::fake
