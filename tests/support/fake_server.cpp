/*
 * Runs an HTTP server on a loopback port inside the test process, with replies that can stall,
 * trickle, repeat, hang up or break off part way. A request is recorded, matched to a route,
 * changed by a queued fault if one waits, and then streamed by a provider that httplib calls piece
 * by piece. Connections have their own threads, so routes, faults, records and the release counter
 * share one mutex, whose condition variable wakes paused replies and waiting tests alike.
 * Destruction wakes the pauses, stops the loop and shuts the sockets, in that order, so that the
 * final join can return.
 */
#include "support/fake_server.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "net/url_encoding.h"

namespace vantoria::fake {

namespace {

// Pieces of this size keep large bodies limited by the socket, not by the server.
constexpr std::size_t kSendPiece = 4 * 1024 * 1024;

// One thread per connection, so that a hundred concurrent requests (or stalls) never queue
// behind a fixed pool.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::shared_ptr<std::atomic<int>> active)
      : active_(std::move(active)) {}

  void enqueue(std::function<void()> fn) override {
    const std::scoped_lock lock(mutex_);
    // Finished threads are collected whenever a new connection comes in. The join is brief, as
    // setting the flag is the last thing a thread's function does.
    std::erase_if(workers_, [](Worker& w) {
      if (!w.done->load()) {
        return false;
      }
      w.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Counted before the thread starts; otherwise wait_until_no_connections() could see zero while
    // an accepted connection waits for its thread.
    active_->fetch_add(1);
    workers_.push_back(Worker{std::thread([fn = std::move(fn), done, active = active_] {
                                fn();
                                active->fetch_sub(1);
                                done->store(true);
                              }),
                              done});
  }
  // The list is taken out under the lock and joined outside it. A join lasts until its connection
  // ends, which is why the server's destructor shuts open sockets.
  void shutdown() override {
    std::vector<Worker> workers;
    {
      const std::scoped_lock lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& w : workers) {
      w.thread.join();
    }
  }

 private:
  struct Worker {
    std::thread thread;
    // Shared because the Worker moves about in the vector while its thread still has to reach the
    // flag.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::shared_ptr<std::atomic<int>> active_;
  std::mutex mutex_;
  std::vector<Worker> workers_;
};

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.version = req.version;
  // Splits at the first '?' and leaves both halves encoded as sent; with no '?' the path is the
  // whole target.
  const auto question = req.target.find('?');
  r.path = req.target.substr(0, question);
  if (question != std::string::npos) {
    r.query = req.target.substr(question + 1);
  }
  for (const auto& [name, value] : req.headers) {
    // httplib adds these itself; they did not cross the wire.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    r.headers.push_back(net::Header{name, value});
  }
  r.body = req.body;
  r.remote_port = req.remote_port;
  return r;
}

}  // namespace

// Keeps the order and repeated keys. "a=1&&b" gives a with "1" and b with an empty value; the
// empty piece between the two '&' is skipped.
std::vector<std::pair<std::string, std::string>> decode_form(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const auto field = text.substr(0, amp);
    if (!field.empty()) {
      const auto eq = field.find('=');
      fields.emplace_back(
          net::form_decode(field.substr(0, eq)),
          eq == std::string_view::npos ? "" : net::form_decode(field.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) {
      break;
    }
    text.remove_prefix(amp + 1);
  }
  return fields;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  if (auto value = net::find_header(headers, name)) {
    return std::string(*value);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::query_params() const {
  return decode_form(query);
}

// Returns the decoded value of the first match; a parameter without '=' is present with an empty
// value.
std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  for (auto& [key, value] : query_params()) {
    if (key == name) {
      return value;
    }
  }
  return std::nullopt;
}

Reply Reply::text(std::string body, int status, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.headers.push_back({"Content-Type", std::move(content_type)});
  reply.body = std::move(body);
  return reply;
}

Reply Reply::json(std::string body, int status) {
  return text(std::move(body), status, "application/json; charset=UTF-8");
}

Reply Reply::redirect(std::string location, int status) {
  Reply reply;
  reply.status = status;
  reply.headers.push_back({"Location", std::move(location)});
  return reply;
}

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) {
  auto& server = *server_;
  // httplib takes ownership of the queue it is handed.
  server.new_task_queue = [active = active_connections_] { return new ConnectionThreads(active); };
  // High enough that the server does not end a reused connection in the middle of a test.
  server.set_keep_alive_max_count(100000);
  // Long, so that a test sees whether anything waits for an idle connection to time out.
  server.set_keep_alive_timeout(120);
  server.set_read_timeout(30);
  server.set_write_timeout(30);
  server.set_tcp_nodelay(true);
  server.set_socket_options([this](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Kept because httplib does not hand the socket out, and the larger backlog and the shutdown
    // of a late loop below need it.
    listen_socket_ = sock;
  });

  const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    // The route decides about ranges itself; httplib must not cut the body a second time.
    const_cast<httplib::Request&>(req).ranges.clear();
    const RecordedRequest recorded = record(req);
    std::uint64_t generation = 0;
    {
      // A release that comes after the test saw this request must end its stall.
      const std::scoped_lock lock(mutex_);
      requests_.push_back(recorded);
      // Only the stored copy is cut to the limit; the handler still receives the whole body.
      if (requests_.back().body.size() > recorded_body_limit_)
        requests_.back().body.resize(recorded_body_limit_);
      generation = release_generation_;
    }
    changed_.notify_all();

    // Shared with the content providers below, which httplib calls after this function has
    // returned.
    auto reply = std::make_shared<Reply>(answer(recorded));
    if (reply->stall.count() > 0 || reply->stall_until_released) {
      // A stall that waits for a release and has no duration gets 24 hours as its bound; with
      // both, whichever comes first ends it. False means that the server is being destroyed.
      if (!pause(reply->stall_until_released && reply->stall.count() == 0 ? std::chrono::hours(24)
                                                                          : reply->stall,
                 reply->stall_until_released, generation)) {
        res.status = 503;
        return;
      }
    }
    if (reply->hang_up) {
      // The socket is shut before httplib can write, so the client sees a closed connection and
      // not the 500.
      cut_connection(req.remote_port);
      res.status = 500;
      return;
    }
    res.status = reply->status;
    // Kept apart from the other headers because the provider calls take the type as an argument
    // and add the header themselves.
    std::string content_type;
    for (const auto& h : reply->headers) {
      if (net::find_header({h}, "Content-Type")) {
        content_type = h.value;
      } else {
        res.headers.emplace(h.name, h.value);
      }
    }
    // The body is repeated up to repeated_size: 1000 bytes with a size of 2500 go out as 1000,
    // 1000 and 500. drop_after lowers only the limit, so the announced size stays and the client
    // can tell that bytes are missing.
    const std::size_t size =
        reply->body.empty() ? 0 : reply->repeated_size.value_or(reply->body.size());
    const std::size_t limit = std::min(size, reply->drop_after.value_or(size));
    const auto send = [this, reply, limit, generation](std::size_t offset,
                                                       httplib::DataSink& sink) {
      if (offset >= limit) {
        return false;  // the connection closes here
      }
      // Pieces end at the hold, so that one call starts there.
      if (reply->hold_after && offset == *reply->hold_after &&
          !pause(std::chrono::hours(24), true, generation)) {
        return false;
      }
      // An empty body has a limit of 0 and has returned above, so this does not divide by zero.
      // The piece stops at the end of the body, and the next call starts again at its beginning.
      const std::size_t at = offset % reply->body.size();
      std::size_t piece = std::min({kSendPiece, limit - offset, reply->body.size() - at});
      if (reply->hold_after && offset < *reply->hold_after) {
        // Cuts the piece at the hold, because the test for equality above would miss an offset
        // that jumped past it.
        piece = std::min(piece, *reply->hold_after - offset);
      }
      if (reply->trickle_bytes > 0) {
        piece = std::min(piece, reply->trickle_bytes);
      }
      if (!sink.write(reply->body.data() + at, piece)) {
        return false;
      }
      // Only the destructor cuts this pause short; a release does not, so the generation passed is
      // not looked at.
      if (reply->trickle_bytes > 0 && !pause(reply->trickle_pause, false, 0)) {
        return false;
      }
      return true;
    };
    if (reply->chunked) {
      res.set_chunked_content_provider(
          content_type, [send, size, limit](std::size_t offset, httplib::DataSink& sink) {
            if (offset < limit) {
              return send(offset, sink);
            }
            if (limit < size) {
              return false;  // a drop: the connection closes before the last chunk
            }
            sink.done();
            return true;
          });
    } else if (reply->ends_at_close) {
      res.set_header("Connection", "close");
      // The server would keep the connection for the next request: it is shut here, which is what
      // ends the body.
      res.set_content_provider(content_type, [this, send, limit, port = req.remote_port](
                                                 std::size_t offset, httplib::DataSink& sink) {
        if (offset < limit) {
          return send(offset, sink);
        }
        cut_connection(port);
        return false;
      });
    } else if (size == 0) {
      // An empty reply has nothing to stream, so its length is stated here and no provider is set.
      res.set_header("Content-Length", "0");
      if (!content_type.empty()) {
        res.set_header("Content-Type", content_type);
      }
    } else {
      // Announces the full size even when drop_after is lower: with 1000 and 300, the client is
      // promised 1000 bytes and the connection closes after 300.
      res.set_content_provider(size, content_type,
                               [send](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return send(offset, sink);
                               });
    }
  };
  // httplib also passes HEAD requests to the Get handlers, and answer() lets GET routes match
  // them.
  server.Get(".*", dispatch);
  server.Post(".*", dispatch);
  server.Put(".*", dispatch);
  server.Patch(".*", dispatch);
  server.Delete(".*", dispatch);
  server.Options(".*", dispatch);

  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("the fake server could not bind to a port on 127.0.0.1");
  }
  // httplib's listen backlog is small; a hundred clients connecting at once must not be dropped.
  ::listen(listen_socket_, 1024);
  // Shared because the thread outlives this constructor and writes the flag when the loop ends.
  auto listening_ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([&server, listening_ended] {
    server.listen_after_bind();
    listening_ended->store(true);
  });
  // httplib's stop() does nothing before the loop runs; a server destroyed that early would leave
  // its thread in accept() for ever. A loop that ended at once (perhaps too briefly to be seen
  // running) or did not start in time is a failure; shutting the listening socket down ends a loop
  // that starts late.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool late = false;
  while (!server.is_running() && !listening_ended->load() && !late) {
    late = std::chrono::steady_clock::now() > deadline;
    if (late)
      ::shutdown(listen_socket_, SHUT_RDWR);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (late || listening_ended->load()) {
    // Joined before the throw, since destroying a thread that is still joinable would terminate
    // the program.
    thread_.join();
    throw std::runtime_error("the fake server's accept loop did not start");
  }
}

FakeServer::~FakeServer() {
  {
    // Set under the lock, so that a pause can't check the flag, miss the notification and then
    // sleep on.
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  // The loop's thread joins the connection threads before it ends, so idle connections have to be
  // shut before thread_ is joined.
  cut_open_connections();
  thread_.join();
}

// Idle keep-alive connections would hold httplib's workers (and so this destructor) until their
// time-out; shutting their sockets down ends them at once.
void FakeServer::cut_open_connections() const {
  cut_connection(0);
}

// remote_port 0: every connection.
void FakeServer::cut_connection(int remote_port) const {
  // httplib does not expose its connections, so the process's own descriptors are searched through
  // Linux's /proc.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    // Passes over the standard streams, the directory being read, and "." and "..", which atoi
    // turns into 0.
    if (fd <= 2 || fd == dirfd(dir)) {
      continue;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
      continue;
    }
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    // The local port picks out the server's end; a client in the same process has port_ as its
    // peer instead. The listening socket has no peer and is left alone. Sockets are shut but not
    // closed, because httplib still owns the descriptors.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
        local.sin_family == AF_INET && ntohs(local.sin_port) == port_ &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 &&
        (remote_port == 0 || ntohs(peer.sin_port) == remote_port)) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  closedir(dir);
}

std::string FakeServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string FakeServer::localhost_url() const {
  return "http://localhost:" + std::to_string(port_);
}

void FakeServer::route(std::string method, const std::string& path_pattern, Handler handler) {
  const std::scoped_lock lock(mutex_);
  routes_.push_back(Route{std::move(method), std::regex(path_pattern), std::move(handler)});
}

// Each request gets its own copy of the reply, so a fault that changes one answer leaves the next
// untouched.
void FakeServer::route(std::string method, const std::string& path_pattern, Reply reply) {
  route(std::move(method), path_pattern,
        [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

// Faults are used in the order queued: two of one kind and then one of another change the first
// two requests and the third, whatever their paths.
void FakeServer::fault_next(std::size_t count, std::function<void(Reply&)> change) {
  const std::scoped_lock lock(mutex_);
  faults_.push_back(PendingFault{count, std::move(change)});
}

void FakeServer::release_stalls() {
  {
    const std::scoped_lock lock(mutex_);
    // Ends only the stalls of requests recorded before this call; a later request notes the new
    // number and waits for the next release.
    ++release_generation_;
  }
  changed_.notify_all();
}

Reply FakeServer::answer(const RecordedRequest& request) {
  Handler handler;
  std::function<void(Reply&)> change;
  {
    const std::scoped_lock lock(mutex_);
    // Searched from the newest route back, so a test can override an earlier one. The pattern must
    // match the whole path, without the query.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if ((it->method == "*" || it->method == request.method ||
           (it->method == "GET" && request.method == "HEAD")) &&
          std::regex_match(request.path, it->pattern)) {
        handler = it->handler;
        break;
      }
    }
    if (!faults_.empty()) {
      change = faults_.front().change;
      if (--faults_.front().remaining == 0) {
        faults_.erase(faults_.begin());
      }
    }
  }
  // Called without the lock, on copies, so a slow handler does not block other requests and may
  // itself call this server's methods.
  Reply reply = handler ? handler(request) : Reply::text("no route", 404);
  if (change) {
    change(reply);
  }
  return reply;
}

bool FakeServer::pause(std::chrono::milliseconds duration, bool until_released,
                       std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, duration, [&] {
    return stopping_ || (until_released && release_generation_ != generation);
  });
  // True after a time-out or a release, false once the server is stopping. The condition is
  // checked again on each wake-up, because new requests notify the same variable.
  return !stopping_;
}

void FakeServer::set_recorded_body_limit(std::size_t bytes) {
  const std::scoped_lock lock(mutex_);
  recorded_body_limit_ = bytes;
}

std::vector<RecordedRequest> FakeServer::requests() const {
  const std::scoped_lock lock(mutex_);
  return requests_;
}

std::size_t FakeServer::request_count() const {
  const std::scoped_lock lock(mutex_);
  return requests_.size();
}

void FakeServer::clear_requests() {
  const std::scoped_lock lock(mutex_);
  requests_.clear();
}

// Polls because the connection threads lower the counter without notifying anyone. Idle keep-alive
// connections count as open.
bool FakeServer::wait_until_no_connections(std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (active_connections_->load() > 0) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool FakeServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts from the last clear_requests() and returns at once if enough are recorded already;
  // false means the time ran out.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

}  // namespace vantoria::fake
