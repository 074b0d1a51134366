#pragma once
// What decides whether a download answer may be written into the partial file: the range checks,
// the web-page test and the confirm token of Drive's download page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/http_client.h"

namespace vantoria {

struct ContentRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t total = 0;
};

// "bytes START-END/TOTAL" with START <= END < TOTAL.
[[nodiscard]] std::optional<ContentRange> parse_content_range(std::string_view value);
// The text after "bytes */", or nothing.
[[nodiscard]] std::optional<std::string_view> strip_unsatisfied_range_prefix(
    std::optional<std::string_view> value);

[[nodiscard]] std::string invalid_download_range_error();

// A header value, only when it is visible ASCII and tabs.
[[nodiscard]] std::optional<std::string_view> readable_header(const net::ResponseHead& head,
                                                              std::string_view name);
// Whether the Content-Type holds "text/html" anywhere (the download page test of the web path).
[[nodiscard]] bool content_type_mentions_html(const net::ResponseHead& head);

// The confirm token of Drive's "can't scan this file" page, or nothing.
[[nodiscard]] std::optional<std::string> find_confirm_token(std::string_view page);

// Write from `start`; `expected_size` is the size of the whole file when the answer names it.
// A body whose end the answer does not announce ends when its connection closes, which a cut
// does too: it is whole only once it holds `at_least`, the size the task knows, and its end is
// confirmed (`ends_at_close`). A chunked body marks its own end, and a cut one fails its read.
struct StartAt {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> expected_size;
  std::uint64_t at_least = 0;
  bool ends_at_close = false;
};
// The partial file already holds the whole file (416 naming exactly its size, which is the size
// the task knows, if it knows one).
struct AlreadyComplete {};
// The partial file is no prefix of the file the answer names (another version: a total, of a 206
// or a 416, that is not the size the task knows, or a file shorter than the partial one): its
// bytes are no use, and the file is asked for again from its first byte. `total` is the size the
// answer names, which the file asked for again is expected to have: a file found shorter than the
// task knew it completes that way.
struct StartAgain {
  std::uint64_t total = 0;
};
struct CheckFailed {
  std::string error;
};
using ResponseCheck = std::variant<StartAt, AlreadyComplete, StartAgain, CheckFailed>;

// `known_total` is the file's size as the task knows it, 0 when unknown.
[[nodiscard]] ResponseCheck check_download_response(const net::ResponseHead& head,
                                                    std::uint64_t resume_offset,
                                                    std::uint64_t known_total = 0);

// A body whose end no answer named (its connection closed), as the request that confirms its end
// sees it.
struct ReceivedBody {
  std::uint64_t size = 0;
  std::uint64_t known_total = 0;    // the size the task knows, 0 when none
  std::optional<std::string> type;  // its answer's Content-Type
};

// The answer to a request for what follows a received body: 416 naming its size says the body was
// whole; a 206 from there is more of the same file, appended; a 416 naming another size, or a 200
// that ignored the Range, is the file from its first byte, which the attempt may ask for only once
// (`may_restart`), else the end stays unconfirmed. A 200 replaces the bytes received only where it
// names a length as long as theirs, and the known size where they are of that size, and is no
// HTML or JSON page that the body was not: anything else fails the attempt, which keeps its bytes.
[[nodiscard]] ResponseCheck check_end_confirmation(const net::ResponseHead& head,
                                                   const ReceivedBody& received, bool may_restart);

}  // namespace vantoria
