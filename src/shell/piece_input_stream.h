#pragma once
// An input stream over bytes in memory that hands them out in small pieces.
//
// WebKit reads a custom scheme's stream 8 KiB at a time and sends each read to the web process
// in one message. A message larger than its inline limit travels through a fresh shared-memory
// mapping, which both processes map and unmap again: on a virtual machine every unmap flushes
// the TLB of each CPU, and the bundle came through at about 25 MB/s. Pieces small enough to go
// inline cost a socket write each.

#include <gio/gio.h>

#include <cstddef>

namespace vantoria::shell {

// The stream holds a reference to `bytes`; reads give at most `piece` bytes each.
[[nodiscard]] GInputStream* piece_input_stream_new(GBytes* bytes, std::size_t piece);

}  // namespace vantoria::shell
