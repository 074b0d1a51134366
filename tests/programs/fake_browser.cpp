// Plays the user's browser for the consent sign-in: started as $BROWSER with the consent address
// as its one argument, it loads the consent page and follows its redirect to the loopback address,
// as a browser would after the user agreed. VANTORIA_FAKE_BROWSER_MODE picks a wrong callback
// instead; VANTORIA_FAKE_BROWSER_LOG names a file that receives what the loopback answered.
//
// Modes: follow (default), wrong-state, no-state, silent-connection (connects, sends nothing,
// closes), stay-away (never calls back).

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
  consent.timeout = std::chrono::seconds(10);
  const auto page = (*client)->send(consent);
  if (!page)
    return fail("consent page: " + page.error().message);
  const auto location = page->header("Location");
  if (page->status / 100 != 3 || !location)
    return fail("consent page answered " + std::to_string(page->status) + ": " + page->body);

  std::string callback(*location);
  if (mode == "wrong-state") {
    callback = std::regex_replace(callback, std::regex("state=[^&]*"),
                                  "state=00000000-0000-4000-8000-000000000000");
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
  loopback.timeout = std::chrono::seconds(10);
  loopback.headers.push_back({"Accept", "text/html"});
  const auto answer = (*client)->send(loopback);
  if (!answer)
    return fail("callback: " + answer.error().message);
  log_line("status " + std::to_string(answer->status) + "\n" + answer->body);
  return 0;
}
