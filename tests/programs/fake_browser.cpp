// Plays the user's browser for the consent sign-in: started as $BROWSER with the consent address
// as its one argument, it loads the consent page and follows its redirect to the loopback address,
// as a browser would after the user agreed. VANTORIA_FAKE_BROWSER_MODE picks a wrong callback
// instead; VANTORIA_FAKE_BROWSER_LOG names a file that receives what the loopback answered.
//
// Modes: follow (default), wrong-state, no-state, silent-connection (connects, sends nothing,
// closes), stay-away (never calls back).
//
// VANTORIA_FAKE_BROWSER_FIRST plays another local program that reaches the loopback port before
// the browser does: silent (connects and says nothing while the browser calls back), stray (GET
// /favicon.ico), post (a POST of the right callback), other-state (the callback with another
// sign-in's state). The answers to those go to the log too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "net/http_client.h"
#include "net/url_encoding.h"
#include "support/deadlines.h"

namespace {

using namespace vantoria;

void log_line(const std::string& text) {
  const char* path = std::getenv("VANTORIA_FAKE_BROWSER_LOG");
  if (!path || !*path)
    return;
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

int fail(const std::string& why) {
  log_line("error: " + why + "\n");
  std::fprintf(stderr, "fake_browser: %s\n", why.c_str());
  return 1;
}

int connect_and_close(const std::string& url) {
  const auto parts = net::parse_url(url);
  if (!parts)
    return fail("bad callback address " + url);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(parts->port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  if (rc != 0)
    return fail("could not connect to the loopback listener");
  log_line("connected and closed\n");
  return 0;
}

std::string with_other_state(const std::string& callback) {
  return std::regex_replace(callback, std::regex("state=[^&]*"),
                            "state=00000000-0000-4000-8000-000000000000");
}

// Sends one request to the loopback listener and logs its answer's status.
void visit_first(net::HttpClient& client, const std::string& method, const std::string& url) {
  net::Request request;
  request.method = method;
  request.url = url;
  request.follow_redirects = false;
  request.timeout = vantoria::testing::kEventDeadline;
  const auto answer = client.send(request);
  log_line(answer ? "first: status " + std::to_string(answer->status) + "\n"
                  : "first: error " + answer.error().message + "\n");
}

// A connection that stays open, silent, until this process ends.
int open_silent(const std::string& url) {
  const auto parts = net::parse_url(url);
  if (!parts)
    return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(parts->port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return -1;
  log_line("first: silent connection\n");
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return fail("expected the consent address as the one argument");
  const std::string mode = std::getenv("VANTORIA_FAKE_BROWSER_MODE")
                               ? std::getenv("VANTORIA_FAKE_BROWSER_MODE")
                               : "follow";
  if (mode == "stay-away")
    return 0;

  auto client = net::HttpClient::create();
  if (!client)
    return fail(client.error());
  net::Request consent;
  consent.url = argv[1];
  consent.follow_redirects = false;
  consent.timeout = vantoria::testing::kEventDeadline;
  const auto page = (*client)->send(consent);
  if (!page)
    return fail("consent page: " + page.error().message);
  const auto location = page->header("Location");
  if (page->status / 100 != 3 || !location)
    return fail("consent page answered " + std::to_string(page->status) + ": " + page->body);

  std::string callback(*location);
  const std::string first =
      std::getenv("VANTORIA_FAKE_BROWSER_FIRST") ? std::getenv("VANTORIA_FAKE_BROWSER_FIRST") : "";
  int silent = -1;
  if (first == "silent") {
    silent = open_silent(callback);
    if (silent < 0)
      return fail("could not connect to the loopback listener");
  } else if (first == "stray") {
    const auto parts = net::parse_url(callback);
    if (!parts)
      return fail("bad callback address " + callback);
    visit_first(**client, "GET",
                "http://127.0.0.1:" + std::to_string(parts->port) + "/favicon.ico");
  } else if (first == "post") {
    visit_first(**client, "POST", callback);
  } else if (first == "other-state") {
    visit_first(**client, "GET", with_other_state(callback));
  }

  if (mode == "wrong-state") {
    callback = with_other_state(callback);
  } else if (mode == "no-state") {
    callback = std::regex_replace(callback, std::regex("[?&]state=[^&]*"), "");
    if (callback.find('?') == std::string::npos) {
      const auto amp = callback.find('&');
      if (amp != std::string::npos)
        callback[amp] = '?';
    }
  } else if (mode == "silent-connection") {
    return connect_and_close(callback);
  }

  net::Request loopback;
  loopback.url = callback;
  loopback.follow_redirects = false;
  loopback.timeout = vantoria::testing::kEventDeadline;
  loopback.headers.push_back({"Accept", "text/html"});
  const auto answer = (*client)->send(loopback);
  if (!answer)
    return fail("callback: " + answer.error().message);
  log_line("status " + std::to_string(answer->status) + "\n" + answer->body);
  if (silent >= 0)
    ::close(silent);
  return 0;
}
