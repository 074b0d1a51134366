#include "platform/socket_owner.h"

#include <arpa/inet.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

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
