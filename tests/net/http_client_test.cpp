/*
 * Drives the HTTP client against fake servers on the loopback interface and checks both sides:
 * what the caller gets back, and what the server recorded. The tests cover headers, connection
 * reuse, redirects, cancelling and time limits, refused requests, broken and oversized answers,
 * and uploads. send() collects the body in memory, while stream() hands the head and the pieces to
 * callbacks that can end the transfer. Failures come back as an error with a kind, and the tests
 * check the kind because callers can tell cases apart by it.
 */
#include "net/http_client.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "support/fake_server.h"

namespace vantoria::net {
namespace {

using fake::FakeServer;
using fake::RecordedRequest;
using fake::Reply;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Byte i is (i * 131 + i / 7919) mod 256, so i = 2 gives 262 & 0xFF = 6. The first term alone
// would repeat every 256 bytes; the second moves that cycle on by one after each 7919 bytes, so
// that a piece lost or swapped in transit can show up even when its length is a multiple of 256.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + i / 7919) & 0xFF);
  }
  return bytes;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Declared after the servers so that it closes its pooled connections first.
  FakeServer server;
  std::shared_ptr<HttpClient> client = HttpClient::create().value();

  // The path must start with a slash, since the server's address ends without one.
  Request get(const std::string& path) {
    Request request;
    request.url = server.url() + path;
    return request;
  }
};

TEST_F(HttpClientTest, SendsOnlyTheHeadersAsked) {
  server.route("GET", "/plain", Reply::text("hello"));
  auto response = client->send(get("/plain"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  // The lookup ignores case: the name is asked for here in lower case.
  EXPECT_EQ(response->header("content-type"), "text/plain");
  EXPECT_EQ(response->final_url, server.url() + "/plain");

  Request own = get("/plain");
  own.headers = {{"Accept", "application/json"}, {"User-Agent", "Browser/1.0"}};
  ASSERT_TRUE(client->send(own));

  auto with_agent = HttpClient::create({.user_agent = "Vantoria/test"}).value();
  ASSERT_TRUE(with_agent->send(get("/plain")));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].version, "HTTP/1.1");
  EXPECT_EQ(seen[0].header("Accept"), "*/*");
  // Without a user_agent option the client does not name itself at all, nor does it add the other
  // headers below on its own.
  EXPECT_FALSE(seen[0].header("User-Agent"));
  EXPECT_FALSE(seen[0].header("Accept-Encoding"));
  EXPECT_FALSE(seen[0].header("Expect"));
  EXPECT_FALSE(seen[0].header("Cookie"));
  EXPECT_EQ(seen[1].header("Accept"), "application/json");
  EXPECT_EQ(seen[1].header("User-Agent"), "Browser/1.0");
  EXPECT_EQ(seen[2].header("User-Agent"), "Vantoria/test");
}

TEST_F(HttpClientTest, ReusesOnePooledConnection) {
  server.route("GET", "/a", Reply::text("a"));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client->send(get("/a")));
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The remote port is the client's end of the connection, so equal ports mean that the same
  // connection was used again.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_EQ(seen[0].remote_port, seen[2].remote_port);
}

TEST_F(HttpClientTest, EachOriginKeepsItsOwnConnection) {
  server.route("GET", "/a", Reply::text("a"));
  for (int i = 0; i < 3; ++i) {
    Request by_name;
    // The same server and port under another host name. The pool goes by the name in the address,
    // so the two must not share a connection even though they lead to the same place.
    by_name.url = server.localhost_url() + "/a";
    ASSERT_TRUE(client->send(get("/a")));
    ASSERT_TRUE(client->send(by_name));
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 6u);
  std::set<int> by_address;
  std::set<int> by_name;
  // The requests were sent in turn, so even positions are those by address and odd ones those by
  // name.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    (i % 2 == 0 ? by_address : by_name).insert(seen[i].remote_port);
  }
  EXPECT_EQ(by_address.size(), 1u);
  EXPECT_EQ(by_name.size(), 1u);
  EXPECT_NE(*by_address.begin(), *by_name.begin());
}

TEST_F(HttpClientTest, PoolKeepsConnectionsOfConcurrentRequests) {
  Reply held = Reply::text("ok");
  held.stall_until_released = true;
  server.route("GET", "/held", held);
  // The threads are joined when the vector goes out of scope, so a batch returns only after its
  // eight answers have come. EXPECT is used so that a failed wait still reaches release_stalls();
  // leaving early would make those joins wait for answers that are held back.
  const auto batch = [&] {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] { EXPECT_TRUE(client->send(get("/held"))); });
    }
    // All eight are in flight at once, so they hold eight connections.
    EXPECT_TRUE(server.wait_for_requests(8));
    server.release_stalls();
  };
  batch();
  std::set<int> first;
  for (const auto& r : server.requests()) {
    first.insert(r.remote_port);
  }
  ASSERT_EQ(first.size(), 8u);
  // Without this the second wait for eight requests would be met at once by those of the first
  // batch, and the ports compared below would include the old ones.
  server.clear_requests();
  batch();
  for (const auto& r : server.requests()) {
    // A pool that kept fewer than eight idle connections would have to open new ones here, with
    // ports not in the first set.
    EXPECT_TRUE(first.contains(r.remote_port)) << "a pooled connection was closed";
  }
}

TEST_F(HttpClientTest, ManyThreadsAtOnce) {
  const std::string body = pattern_bytes(64 * 1024);
  server.route("GET", "/data/.*", Reply::text(body, 200, "application/octet-stream"));
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 100; ++t) {
      // t is copied because the loop changes it while the thread runs; the rest is shared by
      // reference and outlives the threads, which are joined at the end of the enclosing block.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 5; ++i) {
          auto r = client->send(get("/data/" + std::to_string(t)));
          if (r && r->status == 200 && r->body == body) {
            ++good;
          }
        }
      });
    }
  }
  // 100 threads with 5 requests each. An answer counts only if its body is complete and belongs to
  // it byte for byte.
  EXPECT_EQ(good.load(), 500);
}

TEST_F(HttpClientTest, CredentialsStayWithTheOriginalOrigin) {
  FakeServer other;
  // 127.0.0.1 and localhost are different origins even on the same port.
  server.route("GET", "/same", Reply::redirect("/landing"));
  server.route("GET", "/landing", Reply::text("landed"));
  // The way out and back: /away leads to /hop on the other server, and that leads to /landing on
  // the first.
  server.route("GET", "/away", Reply::redirect(other.localhost_url() + "/hop?x=1"));
  other.route("GET", "/hop", Reply::redirect(server.url() + "/landing", 307));

  Request same = get("/same");
  // The first two are credentials and bound to the origin; X-Keep stands for an ordinary header,
  // which travels along on each hop.
  same.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "SID=1"}, {"X-Keep", "yes"}};
  auto r1 = client->send(same);
  ASSERT_TRUE(r1) << r1.error().message;
  EXPECT_EQ(r1->final_url, server.url() + "/landing");

  Request away = same;
  away.url = server.url() + "/away";
  auto r2 = client->send(away);
  ASSERT_TRUE(r2) << r2.error().message;
  EXPECT_EQ(r2->body, "landed");
  EXPECT_EQ(r2->final_url, server.url() + "/landing");

  const auto mine = server.requests();
  ASSERT_EQ(mine.size(), 4u);
  // Recorded in this order: /same, /landing, /away, /landing. Index 1 is thus the redirect that
  // stayed on the origin and index 3 the one that came back from the other server.
  EXPECT_EQ(mine[1].path, "/landing");
  EXPECT_EQ(mine[1].header("Authorization"), "Bearer secret");
  EXPECT_EQ(mine[1].header("Cookie"), "SID=1");
  // Back at the first origin after a foreign hop: the credentials are not restored.
  EXPECT_EQ(mine[3].path, "/landing");
  EXPECT_FALSE(mine[3].header("Authorization"));
  EXPECT_FALSE(mine[3].header("Cookie"));
  EXPECT_EQ(mine[3].header("X-Keep"), "yes");

  const auto theirs = other.requests();
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].query, "x=1");
  EXPECT_FALSE(theirs[0].header("Authorization"));
  EXPECT_FALSE(theirs[0].header("Cookie"));
  EXPECT_EQ(theirs[0].header("X-Keep"), "yes");
}

TEST_F(HttpClientTest, RedirectLimitAndFollowOff) {
  // /chain/N redirects N more times (relative Location), then answers.
  server.route("GET", "/chain/[0-9]+", [](const RecordedRequest& r) {
    // "/chain/" is seven characters long, so "/chain/10" leaves "10". The Location is then just
    // "9", which the client has to resolve against the current address to reach /chain/9.
    const int left = std::stoi(r.path.substr(7));
    return left == 0 ? Reply::text("end") : Reply::redirect(std::to_string(left - 1));
  });
  auto ten = client->send(get("/chain/10"));
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->final_url, server.url() + "/chain/0");

  // Ten redirects are followed and the eleventh is an error; the caller does not get the last 302
  // as if it were the answer.
  auto eleven = client->send(get("/chain/11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, ErrorKind::transfer);
  EXPECT_NE(eleven.error().message.find("redirect"), std::string::npos);

  Request manual = get("/chain/3");
  manual.follow_redirects = false;
  auto first = client->send(manual);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 302);
  // With following switched off the redirect is an ordinary answer, and its Location is handed
  // over as received, not made absolute.
  EXPECT_EQ(first->header("Location"), "2");
}

TEST_F(HttpClientTest, RedirectMethodRules) {
  struct Case {
    int status;
    const char* method_after;
    const char* body_after;
  };
  // 301, 302 and 303 turn a POST into a GET and drop the body; 307 and 308 repeat the method and
  // the body.
  constexpr Case cases[] = {{301, "GET", ""},
                            {302, "GET", ""},
                            {303, "GET", ""},
                            {307, "POST", "a=1"},
                            {308, "POST", "a=1"}};
  server.route("*", "/target", Reply::text("ok"));
  for (const auto& c : cases) {
    // Cleared in each round so that index 0 is the form request and index 1 the one after the
    // redirect. The new /form route has to take the place of the last one for the round to see its
    // own status.
    server.clear_requests();
    server.route("POST", "/form", Reply::redirect("/target", c.status));
    Request post = get("/form");
    post.method = "POST";
    post.body = "a=1";
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    auto r = client->send(post);
    ASSERT_TRUE(r) << r.error().message;
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, c.method_after) << c.status;
    EXPECT_EQ(seen[1].body, c.body_after) << c.status;
    // Content-Type describes a body, so it must go when the body goes. The std::string makes this
    // a comparison of text and not of pointers.
    EXPECT_EQ(seen[1].header("Content-Type").has_value(), c.method_after == std::string("POST"));
  }

  // A streamed body cannot be sent a second time.
  server.route("PUT", "/upload", Reply::redirect("/target", 307));
  Request put = get("/upload");
  put.method = "PUT";
  put.body_size = 3;
  // The source writes into the buffer it is given and returns the count, with 0 for the end. This
  // one can run only once: the 307 asks for the same three bytes again, they are gone, and the
  // request has to fail instead of arriving empty.
  put.body_source =
      [sent = false](std::span<char> out) mutable -> std::expected<std::size_t, std::string> {
    if (sent) {
      return 0;
    }
    sent = true;
    std::copy_n("abc", 3, out.data());
    return 3;
  };
  auto r = client->send(put);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::transfer);
}

// A body (a refresh token, a client secret) goes only to the origin the request was built for: a
// redirect elsewhere is followed only where it turns the request into a GET without a body.
TEST_F(HttpClientTest, ARequestBodyNeverGoesToAnotherOrigin) {
  struct Case {
    const char* method;
    int status;
    const char* method_elsewhere;  // nullptr: nothing reaches the other origin
  };
  // 301 and 302 rewrite only POST. PUT keeps its method and body there, so going on would carry
  // the body elsewhere and the redirect is refused; 303 makes a GET even of a PUT.
  constexpr Case cases[] = {
      {"POST", 301, "GET"},   {"POST", 302, "GET"},   {"POST", 303, "GET"},
      {"POST", 307, nullptr}, {"POST", 308, nullptr}, {"PUT", 301, nullptr},
      {"PUT", 302, nullptr},  {"PUT", 303, "GET"},    {"PATCH", 307, nullptr}};
  FakeServer other;
  other.route("*", "/token", Reply::text("taken"));
  for (const auto& c : cases) {
    const std::string what = fmt::format("{} {}", c.method, c.status);
    other.clear_requests();
    // Both servers are on the same address and differ only in the port, which is enough to make
    // them different origins.
    server.route("*", "/token", Reply::redirect(other.url() + "/token", c.status));
    Request request = get("/token");
    request.method = c.method;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = "refresh_token=1%2F%2Fsecret&client_secret=s";
    auto r = client->send(request);
    const auto theirs = other.requests();
    if (c.method_elsewhere == nullptr) {
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error().kind, ErrorKind::transfer) << what;
      EXPECT_NE(r.error().message.find("another host"), std::string::npos) << what;
      // The refusal has to come before anything is sent; an error after the body had reached the
      // other server would be too late.
      EXPECT_TRUE(theirs.empty()) << what;
      continue;
    }
    ASSERT_TRUE(r) << what << ": " << r.error().message;
    EXPECT_EQ(r->body, "taken") << what;
    ASSERT_EQ(theirs.size(), 1u) << what;
    EXPECT_EQ(theirs[0].method, c.method_elsewhere) << what;
    EXPECT_EQ(theirs[0].body, "") << what;
    EXPECT_FALSE(theirs[0].header("Content-Type")) << what;
  }
}

// Both the stalled head and the trickled body would take a minute; a cancel ends either within
// seconds, however busy the machine.
constexpr auto kLongTransfer = std::chrono::seconds(60);
constexpr auto kWellWithinIt = std::chrono::seconds(20);

TEST_F(HttpClientTest, CancelIsNoticedWhileWaitingAndStreaming) {
  Reply stalled = Reply::text("late");
  stalled.stall = kLongTransfer;
  server.route("GET", "/stall", stalled);
  // 3,000,000 bytes in pieces of 1000 make 3000 pieces, and a pause of 20 ms for each adds up to
  // the 60 seconds of kLongTransfer.
  Reply slow = Reply::text(std::string(3'000'000, 'x'));
  slow.trickle_bytes = 1000;
  slow.trickle_pause = milliseconds(20);
  server.route("GET", "/slow", slow);

  for (const std::string path : {"/stall", "/slow"}) {
    Request request = get(path);
    // The flag is shared: the canceller sets it from its own thread while the client is busy with
    // the transfer, so it has to be atomic.
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    // The cancel comes while the client waits for the head, or once the body streams.
    std::promise<void> streaming;
    // on_body runs for each piece, but a promise can be fulfilled only once and a second
    // set_value() would throw. The exchange lets just the first piece through.
    std::atomic<bool> first_piece = true;
    Clock::time_point set_at;
    std::jthread canceller([&] {
      EXPECT_TRUE(path == "/stall"
                      ? server.wait_for_requests(1, kWellWithinIt)
                      : streaming.get_future().wait_for(kWellWithinIt) == std::future_status::ready)
          << path;
      set_at = Clock::now();
      request.cancel->store(true);
    });
    auto r = client->stream(request, {.on_body = [&](std::span<const char>) {
                              if (first_piece.exchange(false))
                                streaming.set_value();
                              return true;
                            }});
    // Taken before the join, so that the canceller's own running time does not count. set_at is
    // written by that thread and may be read only after the join.
    const auto returned_at = Clock::now();
    canceller.join();
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, ErrorKind::cancelled) << path;
    EXPECT_LT(returned_at - set_at, kWellWithinIt) << path;
    server.clear_requests();
  }
}

TEST_F(HttpClientTest, RequestTimeoutCoversTheWholeRequest) {
  Reply stalled = Reply::text("late");
  stalled.stall = kLongTransfer;
  server.route("GET", "/stall", stalled);
  Request request = get("/stall");
  // The limit also covers the wait for the head: the server has accepted the request and sends
  // nothing, and the call still has to end after about 300 ms.
  request.timeout = milliseconds(300);
  const auto start = Clock::now();
  auto r = client->send(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::timeout);
  EXPECT_LT(Clock::now() - start, kWellWithinIt);

  // Here the limit comes from the client's options and applies to a request that sets none of its
  // own.
  auto short_lived = HttpClient::create({.request_timeout = milliseconds(300)}).value();
  auto r2 = short_lived->send(get("/stall"));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind, ErrorKind::timeout);
}

TEST_F(HttpClientTest, ControlCharactersInHeadersAreRefusedBeforeSending) {
  // A line break in a value or a name would start a new header line of the sender's choosing. The
  // length 10 in the third row is needed because a string built from the bare literal would stop
  // at the zero byte.
  const Header bad[] = {
      {"Cookie", "SID=1\r\nX-Injected: yes"},
      {"Cookie", "SID=1\nX"},
      {"Authorization", std::string("Bearer a\0b", 10)},
      {"X-Del", "a\x7f"},
      {"X-Bell", "\a"},
      {"X\r\nInjected", "v"},
      {"Bad Name", "v"},
  };
  for (const auto& header : bad) {
    Request request = get("/any");
    request.headers = {header};
    auto r = client->send(request);
    ASSERT_FALSE(r) << header.name;
    EXPECT_EQ(r.error().kind, ErrorKind::invalid_request);
    EXPECT_NE(r.error().message.find(header.name.substr(0, 1)), std::string::npos);
  }
  // Tab is the one control character that a header value may hold.
  Request tab = get("/any");
  tab.headers = {{"X-Tab", "a\tb"}};
  EXPECT_TRUE(client->send(tab));
  // The count of one is the tab request, so none of the refused ones got as far as the server. No
  // route is needed for /any: send() succeeds with whatever status comes back.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpClientTest, PlainHttpOnlyToLoopback) {
  Request remote;
  remote.url = "http://example.com/secret?token=abc";
  auto r = client->send(remote);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::invalid_request);
  // The message must not repeat the address, because its query can hold a token and messages may
  // end up where others read them.
  EXPECT_EQ(r.error().message.find("example.com"), std::string::npos);

  server.route("GET", "/bounce", Reply::redirect("http://example.com/next"));
  auto bounced = client->send(get("/bounce"));
  ASSERT_FALSE(bounced);
  // The same rule met in a redirect has another kind: the caller's request was valid and the
  // transfer failed on the way.
  EXPECT_EQ(bounced.error().kind, ErrorKind::transfer);

  Request closed;
  closed.url = "http://127.0.0.1:1/path?token=abc";
  auto refused = client->send(closed);
  ASSERT_FALSE(refused);
  // Nothing is expected to listen on port 1, so the connection is refused. Here too the query has
  // to stay out of the message.
  EXPECT_EQ(refused.error().kind, ErrorKind::connect);
  EXPECT_EQ(refused.error().message.find("token"), std::string::npos);
}

TEST_F(HttpClientTest, DropAfterBytesDeliversExactlyThoseBytes) {
  // With a Content-Length the client can tell that bytes are missing; in a chunked answer it is
  // the closing chunk that does not come. Both must end in an error although the head said 200.
  for (const bool chunked : {false, true}) {
    Reply reply = Reply::text(pattern_bytes(2'000'000), 200, "application/octet-stream");
    reply.drop_after = 700'001;
    reply.chunked = chunked;
    server.route("GET", "/big", reply);
    std::string received;
    std::optional<long> status;
    auto r = client->stream(get("/big"), {.on_head =
                                              [&](const ResponseHead& head) {
                                                status = head.status;
                                                return true;
                                              },
                                          .on_body =
                                              [&](std::span<const char> piece) {
                                                received.append(piece.data(), piece.size());
                                                return true;
                                              }});
    ASSERT_FALSE(r) << chunked;
    EXPECT_EQ(r.error().kind, ErrorKind::transfer);
    EXPECT_EQ(status, 200);
    // Each byte that arrived before the break is handed over before the error is returned, so a
    // caller can count on what it has received, for example to resume from there.
    EXPECT_EQ(received.size(), 700'001u);
    EXPECT_EQ(received, reply.body.substr(0, 700'001));
  }
}

TEST_F(HttpClientTest, ChunkedResponseAndStoppedStream) {
  Reply reply = Reply::text(pattern_bytes(3'000'000), 200, "application/octet-stream");
  reply.chunked = true;
  server.route("GET", "/chunked", reply);
  auto r = client->send(get("/chunked"));
  ASSERT_TRUE(r) << r.error().message;
  // The chunk framing is taken off the body, but the header that announced it stays visible.
  EXPECT_EQ(r->header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(r->header("Content-Length"));
  EXPECT_EQ(r->body, reply.body);

  auto stopped =
      client->stream(get("/chunked"), {.on_head = [](const ResponseHead&) { return false; }});
  // on_head returning false ends the transfer before any body is read. The kind "stopped" keeps
  // this apart from a cancel and from a real failure. on_body may be left out.
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::stopped);
}

// What send() reads into memory stops at the client's bound, whether the answer announces its
// length or not; stream() hands on an answer of any length.
TEST_F(HttpClientTest, AnswersReadIntoMemoryStopAtTheBound) {
  // A small bound makes the edge cheap to test: 1000 bytes still fit and 1001 do not, with the
  // length announced or chunked.
  auto bounded = HttpClient::create({.max_body_in_memory = 1000}).value();
  struct Case {
    std::size_t size;
    bool chunked;
    bool fits;
  };
  constexpr Case cases[] = {
      {1000, false, true}, {1000, true, true}, {1001, false, false}, {1001, true, false}};
  for (const auto& c : cases) {
    const std::string what = fmt::format("{} bytes{}", c.size, c.chunked ? ", chunked" : "");
    Reply reply = Reply::text(pattern_bytes(c.size), 200, "text/html");
    reply.chunked = c.chunked;
    server.route("GET", "/page", reply);
    auto r = bounded->send(get("/page"));
    if (c.fits) {
      ASSERT_TRUE(r) << what << ": " << r.error().message;
      EXPECT_TRUE(r->body == reply.body) << what;
      continue;
    }
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().kind, ErrorKind::too_large) << what;
    EXPECT_EQ(r.error().message,
              "the answer is larger than 1000 bytes, far more than any real answer; reading "
              "stopped there")
        << what;
    // The same client and the same answer, now streamed: the bound does not apply, and all 1001
    // bytes come through.
    std::size_t streamed = 0;
    auto s = bounded->stream(get("/page"), {.on_body = [&](std::span<const char> piece) {
                               streamed += piece.size();
                               return true;
                             }});
    ASSERT_TRUE(s) << what << ": " << s.error().message;
    EXPECT_EQ(streamed, c.size) << what;
  }

  // The real bound, against answers the server makes up as it sends them.
  Reply huge = Reply::text(pattern_bytes(1024 * 1024), 200, "text/html");
  // The server repeats the 1 MiB pattern until it has sent this many bytes, one more than the
  // bound, so the test needs no body of that size in its own memory.
  huge.repeated_size = kMaxBodyInMemory + 1;
  for (const bool chunked : {false, true}) {
    huge.chunked = chunked;
    server.route("GET", "/huge", huge);
    auto r = client->send(get("/huge"));
    ASSERT_FALSE(r) << chunked;
    EXPECT_EQ(r.error().kind, ErrorKind::too_large) << chunked;
    EXPECT_TRUE(r.error().message.starts_with("the answer is larger than 64 MiB,"))
        << r.error().message;
  }
}

TEST_F(HttpClientTest, StreamedRequestBodyArrivesIntact) {
  server.route("PUT", "/upload", Reply::text("stored"));
  // 5 * 1024 * 1024 + 17 = 5,242,897 bytes, a length that is no multiple of a usual buffer size,
  // so the last piece is a short one.
  const std::string payload = pattern_bytes(5 * 1024 * 1024 + 17);
  Request put = get("/upload");
  put.method = "PUT";
  put.headers = {{"Content-Type", "application/octet-stream"}};
  put.body_size = payload.size();
  put.body_source = [&, offset = std::size_t{0}](
                        std::span<char> out) mutable -> std::expected<std::size_t, std::string> {
    // Small, uneven pieces: the client must not depend on the source filling its buffer.
    const std::size_t n = std::min({out.size(), payload.size() - offset, std::size_t{70'001}});
    std::copy_n(payload.data() + offset, n, out.data());
    offset += n;
    return n;
  };
  auto r = client->send(put);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "stored");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  // The length comes from body_size, which has to match what the source delivers in total.
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(payload.size()));
  EXPECT_TRUE(seen[0].body == payload);

  Request failing = put;
  failing.body_source = [](std::span<char>) -> std::expected<std::size_t, std::string> {
    return std::unexpected("Failed to read file: disk gone");
  };
  auto f = client->send(failing);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind, ErrorKind::transfer);
  // The source's own text reaches the caller unchanged, so a read error on the local side is not
  // reported as a network problem.
  EXPECT_EQ(f.error().message, "Failed to read file: disk gone");
}

TEST_F(HttpClientTest, EmptyBodiesStillCarryContentLength) {
  server.route("PUT", "/session", Reply::text("", 308));
  Request status_query = get("/session");
  status_query.method = "PUT";
  // This request asks about an upload of 100 bytes without sending any of them.
  status_query.headers = {{"Content-Range", "bytes */100"}};
  auto r = client->send(status_query);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 308);  // no Location: nothing to follow
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // A PUT without a body still states a length of 0, so the server need not guess whether one
  // follows. No Content-Type is made up for it.
  EXPECT_EQ(seen[0].header("Content-Length"), "0");
  EXPECT_FALSE(seen[0].header("Content-Type"));
}

}  // namespace
}  // namespace vantoria::net
