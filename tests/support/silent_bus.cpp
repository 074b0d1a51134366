/*
 * Listens on a Unix socket without calling accept: a client's connect succeeds through the
 * backlog, and its wait for an answer goes on.
 */
#include "support/silent_bus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

namespace vantoria::testing {

SilentBus::SilentBus(const std::filesystem::path& folder) : path_(folder / "silent-bus") {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    ::close(fd);
    return;
  }
  // Set last, so listening() is true only once bind and listen have worked.
  listener_ = fd;
}

SilentBus::~SilentBus() {
  if (listener_ >= 0)
    ::close(listener_);
}

}  // namespace vantoria::testing
