#pragma once
// Who made the other end of a TCP connection on this machine: the kernel's socket tables name
// the owner of every local socket, so a loopback peer can be told apart from another user's.

#include <netinet/in.h>
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantoria {

// The user that owns the local socket at `peer` which is connected to `local`, both IPv4
// addresses of one accepted loopback connection. Error: the tables cannot be read, or the peer's
// socket is not in them (gone already, or not on this machine).
[[nodiscard]] std::expected<uid_t, std::string> loopback_peer_owner(const sockaddr_in& local,
                                                                    const sockaddr_in& peer);

// The owner column of the row of a /proc/net/tcp or /proc/net/tcp6 table whose local and remote
// address columns are the two texts given, in the table's own hexadecimal form.
[[nodiscard]] std::optional<uid_t> find_socket_owner(std::string_view table,
                                                     std::string_view local_column,
                                                     std::string_view remote_column);

}  // namespace vantoria
