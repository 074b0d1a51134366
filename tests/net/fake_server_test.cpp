/*
 * Checks the fake HTTP server that other tests build on, by sending it real requests through the
 * HTTP client. The tests fix that a route sees the request as sent, that injected faults wear off,
 * and that a stalled answer can be released or left behind when the server is destroyed.
 */
#include "support/fake_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/http_client.h"

namespace vantoria::fake {
namespace {

using Clock = std::chrono::steady_clock;

TEST(FakeServer, RangeRequestsReachTheRouteUncut) {
  FakeServer server;
  server.route("GET", "/file", [](const RecordedRequest& r) {
    Reply reply = Reply::text("0123456789", 206, "application/octet-stream");
    reply.headers.push_back({"Content-Range", "bytes 2-11/20"});
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function returning
    // a Reply cannot do. The server must leave the Range header to the route; cutting the body
    // itself would turn ten bytes into eight.
    EXPECT_EQ(r.header("Range"), "bytes=2-");
    return reply;
  });
  auto client = net::HttpClient::create().value();
  net::Request request;
  request.url = server.url() + "/file?alt=media&q=a%20b";
  request.headers = {{"Range", "bytes=2-"}};
  auto r = client->send(request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, "0123456789");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "alt=media&q=a%20b");
  EXPECT_EQ(seen[0].query_param("q"), "a b");
}

TEST(FakeServer, FaultsForTheNextRequestsOnly) {
  FakeServer server;
  server.route("*", "/.*", Reply::text("fine"));
  // The change is made to the route's finished reply, so two requests get 503 and the third gets
  // the untouched 200.
  server.fault_next(2, [](Reply& reply) {
    reply.status = 503;
    reply.headers.push_back({"Retry-After", "1"});
  });
  auto client = net::HttpClient::create().value();
  net::Request request;
  request.url = server.url() + "/x";
  std::vector<long> statuses;
  for (int i = 0; i < 3; ++i) {
    statuses.push_back(client->send(request).value().status);
  }
  EXPECT_EQ(statuses, (std::vector<long>{503, 503, 200}));
}

TEST(FakeServer, StallsEndOnReleaseAndNeverHoldTheDestructor) {
  auto client = net::HttpClient::create().value();
  net::Request request;
  // Declared after client and request, which its thread uses, so that it is joined before they are
  // destroyed.
  std::optional<std::jthread> waiting;
  auto server = std::make_unique<FakeServer>();
  Reply stalled = Reply::text("late");
  stalled.stall_until_released = true;
  server->route("GET", "/stall", stalled);
  server->route("GET", "/idle", Reply::text("idle"));
  request.url = server->url() + "/stall";

  std::optional<long> released_status;
  {
    // The thread is joined at the end of this block, so released_status is set before it is read.
    std::jthread first([&] { released_status = client->send(request).value().status; });
    ASSERT_TRUE(server->wait_for_requests(1));
    server->release_stalls();
  }
  EXPECT_EQ(released_status, 200);

  // One request stalled, one idle pooled connection: the destructor must not wait for either.
  waiting.emplace([&] { (void)client->send(request); });
  // The count goes on from the first stalled request, so 2 means that the second has arrived.
  ASSERT_TRUE(server->wait_for_requests(2));
  // A request of its own, because the waiting thread may still be reading the other one.
  net::Request idle;
  idle.url = server->url() + "/idle";
  ASSERT_TRUE(client->send(idle));
  // Waiting for either would take minutes (a day's stall, the idle connection's keep-alive).
  const auto start = Clock::now();
  server.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace vantoria::fake
