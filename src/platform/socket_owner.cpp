#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "platform/unique_fd.h"

namespace vantoria {

namespace {

std::vector<std::string_view> columns_of(std::string_view line) {
  std::vector<std::string_view> columns;
  std::size_t start = line.find_first_not_of(' ');
  while (start != std::string_view::npos) {
    const std::size_t end = line.find(' ', start);
    columns.push_back(line.substr(start, end - start));
    start = end == std::string_view::npos ? end : line.find_first_not_of(' ', end);
  }
  return columns;
}

// The kernel prints each 32-bit word of an address as a number in the machine's byte order.
std::string ipv4_column(const sockaddr_in& address) {
  return fmt::format("{:08X}:{:04X}", address.sin_addr.s_addr, ntohs(address.sin_port));
}

// The same IPv4 address as an IPv6 socket sees it (::ffff:a.b.c.d).
std::string mapped_ipv6_column(const sockaddr_in& address) {
  return fmt::format("{:08X}{:08X}{:08X}{:08X}:{:04X}", 0u, 0u, htonl(0xFFFFu),
                     address.sin_addr.s_addr, ntohs(address.sin_port));
}

std::optional<std::string> read_table(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// What the kernel's socket diagnostics said of one TCP socket.
struct Diagnosis {
  bool answered = false;       // false: the question could not be asked or had no answer
  std::optional<uid_t> owner;  // nullopt: no such socket, or one no process holds any more
};

// Asks the kernel for the one TCP socket of `family` whose local end is `from` and whose remote
// end is `to` (addresses and ports in network order): a lookup, not a walk of every socket.
Diagnosis diagnose(std::uint8_t family, const std::uint32_t (&from)[4], std::uint16_t from_port,
                   const std::uint32_t (&to)[4], std::uint16_t to_port) {
  const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0)
    return {};
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = from_port;
  message.request.id.idiag_dport = to_port;
  std::copy(std::begin(from), std::end(from), message.request.id.idiag_src);
  std::copy(std::begin(to), std::end(to), message.request.id.idiag_dst);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return {};
  }
  // The kernel answers within the send; nothing queued by now means no answer.
  alignas(nlmsghdr) char buffer[4096];
  ssize_t got = 0;
  do {
    got = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  const auto* reply = reinterpret_cast<const nlmsghdr*>(buffer);
  if (got < 0 || !NLMSG_OK(reply, static_cast<std::size_t>(got)))
    return {};
  if (reply->nlmsg_type == NLMSG_ERROR) {
    if (reply->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
      return {};
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
    return {.answered = error->error == -ENOENT};
  }
  if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return {};
  }
  // Inode 0: as in the tables, a socket whose owner no longer names who made it.
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
  if (found->idiag_inode == 0)
    return {.answered = true};
  return {.answered = true, .owner = found->idiag_uid};
}

}  // namespace

std::optional<uid_t> find_socket_owner(std::string_view table, std::string_view local_column,
                                       std::string_view remote_column) {
  constexpr std::size_t kLocal = 1, kRemote = 2, kUid = 7, kInode = 9;
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string_view::npos)
      end = table.size();
    const auto columns = columns_of(table.substr(start, end - start));
    start = end + 1;
    // Inode 0: a socket no process holds any more (closed, waiting out its last packets), whose
    // owner column no longer names who made it.
    if (columns.size() <= kInode || columns[kLocal] != local_column ||
        columns[kRemote] != remote_column || columns[kInode] == "0") {
      continue;
    }
    uid_t uid = 0;
    const auto text = columns[kUid];
    const auto [end_of_number, error] =
        std::from_chars(text.data(), text.data() + text.size(), uid);
    if (error == std::errc() && end_of_number == text.data() + text.size())
      return uid;
  }
  return std::nullopt;
}

std::expected<uid_t, std::string> loopback_peer_owner(const sockaddr_in& local,
                                                      const sockaddr_in& peer) {
  // One question to the kernel costs the same however many sockets the machine holds, where the
  // tables below are printed and read whole, thousands of rows on a busy machine, once for every
  // connection. They are read only where the kernel takes no such question. An IPv6 peer sees
  // the IPv4 addresses mapped.
  const std::uint32_t peer_v4[4] = {peer.sin_addr.s_addr};
  const std::uint32_t local_v4[4] = {local.sin_addr.s_addr};
  const auto as_v4 = diagnose(AF_INET, peer_v4, peer.sin_port, local_v4, local.sin_port);
  if (as_v4.owner)
    return *as_v4.owner;
  const std::uint32_t peer_v6[4] = {0, 0, htonl(0xFFFFu), peer.sin_addr.s_addr};
  const std::uint32_t local_v6[4] = {0, 0, htonl(0xFFFFu), local.sin_addr.s_addr};
  const auto as_v6 = diagnose(AF_INET6, peer_v6, peer.sin_port, local_v6, local.sin_port);
  if (as_v6.owner)
    return *as_v6.owner;
  if (as_v4.answered && as_v6.answered)
    return std::unexpected("the peer's socket is not in the system's socket tables");

  bool read_any = false;
  if (const auto table = read_table("/proc/net/tcp")) {
    read_any = true;
    if (const auto owner = find_socket_owner(*table, ipv4_column(peer), ipv4_column(local)))
      return *owner;
  }
  if (const auto table = read_table("/proc/net/tcp6")) {
    read_any = true;
    if (const auto owner =
            find_socket_owner(*table, mapped_ipv6_column(peer), mapped_ipv6_column(local)))
      return *owner;
  }
  if (!read_any)
    return std::unexpected("the system's socket tables cannot be read");
  return std::unexpected("the peer's socket is not in the system's socket tables");
}

}  // namespace vantoria
