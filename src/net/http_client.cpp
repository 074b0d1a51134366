/*
 * Sends HTTP requests through libcurl and follows redirects itself, one exchange per hop. Both
 * send and stream go through Impl::run, which checks the request and then loops over
 * Impl::exchange; that borrows a pair of handles, drives the transfer by polling and lets the
 * callbacks fill an Exchange. The outcome is read from the flags in that Exchange first and from
 * libcurl's result code after them. Transfers of one client share DNS and TLS session caches under
 * its locks, while connections stay with their handle pair.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "net/url_encoding.h"
#include "platform/ascii_text.h"

namespace vantoria::net {

namespace {

using Clock = std::chrono::steady_clock;

// Large receive buffers keep the per-piece overhead of multi-GiB downloads negligible.
constexpr long kReceiveBufferSize = 512 * 1024;
constexpr long kUploadBufferSize = 512 * 1024;
// The longest single wait in the transfer loop, and so roughly how late a raised cancel flag is
// noticed while the connection is quiet.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// A transfer handle pair holds the connection of its last request; a redirect's next hop takes a
// pair of its own.
constexpr long kConnectionsPerHandle = 1;
// A kept connection that has been idle for longer than this is not reused; libcurl opens a new one
// instead.
constexpr long kIdleConnectionSeconds = 90;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Takes an unsigned char because a signed one would make bytes from 0x80 up negative and count
// UTF-8 text as control bytes. Tab passes, as header values may hold it; header_problem refuses it
// in names separately.
bool is_control(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

// A header name as it may appear in an error text: control bytes shown as "?".
std::string printable(std::string_view text) {
  std::string out(text);
  std::ranges::replace_if(
      out, [](char c) { return is_control(static_cast<unsigned char>(c)); }, '?');
  return out;
}

// Returns nullopt for a header that may be sent. A CR or LF in a value would end the line and
// begin another header, which is why control bytes are refused. The error text names the header
// but leaves its value out, so a token in it does not reach a message.
std::optional<std::string> header_problem(const Header& header) {
  if (header.name.empty()) {
    return "a request header has an empty name";
  }
  for (const char ch : header.name) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_control(c) || c == ':' || c == ' ' || c == '\t') {
      return fmt::format("the request header name \"{}\" is not a valid header name",
                         printable(header.name));
    }
  }
  if (std::ranges::any_of(header.value,
                          [](char c) { return is_control(static_cast<unsigned char>(c)); })) {
    return fmt::format("the value of the request header \"{}\" contains a control character",
                       header.name);
  }
  return std::nullopt;
}

Error make_error(ErrorKind kind, std::string message) {
  return Error{kind, std::move(message)};
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute address a Location value points to, seen from the current address.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || location.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  char* raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  const std::unique_ptr<char, CurlStringDeleter> owned(raw);
  return std::string(raw);
}

// Everything one request/response exchange (one hop of a redirect chain) reads and writes from
// libcurl's callbacks.
struct Exchange {
  // The request is borrowed for the length of the hop. Address and method are kept apart from it,
  // since a redirect can change both.
  const Request* request = nullptr;
  const StreamHandler* handler = nullptr;  // null: collect into body, at most body_limit bytes
  std::uint64_t body_limit = 0;
  std::string url;
  std::string method;
  bool send_body = false;
  bool follow = false;

  long status = 0;
  std::vector<Header> headers;
  // Set at the blank line that ends the final response's headers, not at that of an interim one.
  bool head_complete = false;
  bool redirecting = false;  // this response is a redirect that will be followed
  // Set when on_head or on_body returns false; it tells a stop the caller wanted from a failed
  // transfer.
  bool stopped = false;
  bool too_large = false;
  std::string body;

  // Bytes already taken from body_source; above zero, the body can no longer be rewound.
  std::uint64_t body_sent = 0;
  std::optional<std::string> body_error;
};

// One transfer can bring several heads, such as a 100 followed by a 200. Clearing at each status
// line keeps the headers of the earlier one out of the later one.
void reset_head(Exchange& exchange) {
  exchange.status = 0;
  exchange.headers.clear();
  exchange.head_complete = false;
  exchange.redirecting = false;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Handles one header line per call, line ending included; returning a count other than the line's
// length makes libcurl abort. The blank line is the turning point: there the status and headers
// are complete and no body has been delivered, so redirect, size limit and on_head are all decided
// at that moment.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.empty()) {
    return 0;
  }
  if (line.starts_with("HTTP/")) {
    reset_head(exchange);
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // For "HTTP/1.1 206 Partial Content" the space is at 8 and the three characters from 9 give
      // 206. Text that is not a number gives 0.
      exchange.status = std::atol(std::string(line.substr(space + 1, 3)).c_str());
    }
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    if (exchange.status >= 100 && exchange.status < 200) {
      reset_head(exchange);  // an interim response; the real one follows
      return line.size();
    }
    exchange.head_complete = true;
    // A redirect status without a Location leads nowhere, so it is handed to the caller as the
    // final response.
    exchange.redirecting = exchange.follow && is_redirect_status(exchange.status) &&
                           find_header(exchange.headers, "Location").has_value();
    // HEAD is left out because its Content-Length describes a body that does not follow. A body
    // without a declared length is caught piece by piece in on_body_piece.
    if (!exchange.redirecting && exchange.handler == nullptr && exchange.method != "HEAD") {
      // Refused before a byte of it is read.
      const auto length = find_header(exchange.headers, "Content-Length");
      const auto size = length ? parse_decimal_u64(*length) : std::nullopt;
      if (size && *size > exchange.body_limit) {
        exchange.too_large = true;
        return 0;
      }
    }
    // The handler sees only the head of the final response; redirects that are followed stay
    // hidden from it.
    if (!exchange.redirecting && exchange.handler != nullptr && exchange.handler->on_head) {
      ResponseHead head{exchange.status, exchange.headers, exchange.url};
      if (!exchange.handler->on_head(head)) {
        exchange.stopped = true;
        return 0;
      }
    }
    return line.size();
  }
  // A line that begins with a blank continues the header before it: "X: a" followed by "  b" is
  // stored as "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !exchange.headers.empty()) {
    auto& value = exchange.headers.back().value;
    value += ' ';
    value += trim(line);
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    exchange.headers.push_back(
        Header{std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  }
  return line.size();
}

// Anything but the full length returned here aborts the transfer, so each refusal first sets the
// flag from which exchange later picks the error kind.
size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (exchange.redirecting) {
    return length;  // read and dropped so that the connection stays reusable
  }
  if (exchange.handler == nullptr) {
    // Written as a subtraction so that it cannot overflow; the stored body never exceeds the
    // limit. With a limit of 10 and 8 bytes held, a piece of 3 is refused whole, while a piece of
    // 2 still fits.
    if (length > exchange.body_limit - exchange.body.size()) {
      exchange.too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    exchange.body.append(data, length);
    return length;
  }
  // Without an on_body callback the body is read to its end and dropped.
  if (exchange.handler->on_body &&
      !exchange.handler->on_body(std::span<const char>(data, length))) {
    exchange.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// Fills libcurl's upload buffer from the caller's source, never asking for more than the declared
// size leaves: with 100 bytes declared and 90 sent, room is 10 however large the buffer is.
size_t on_body_needed(char* buffer, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::uint64_t remaining = exchange.request->body_size - exchange.body_sent;
  const size_t room = static_cast<size_t>(std::min<std::uint64_t>(size * count, remaining));
  if (room == 0) {
    // Zero tells libcurl that the body is complete.
    return 0;
  }
  auto filled = exchange.request->body_source(std::span<char>(buffer, room));
  if (!filled) {
    exchange.body_error = std::move(filled.error());
    return CURL_READFUNC_ABORT;
  }
  // A zero passed on here would look like the end of the body while the server still waits for the
  // declared length, and a count above room cannot be true of this buffer. Both abort the
  // transfer.
  if (*filled == 0 || *filled > room) {
    exchange.body_error = "the request body did not match its declared size";
    return CURL_READFUNC_ABORT;
  }
  exchange.body_sent += *filled;
  return *filled;
}

// libcurl rewinds a body when a reused connection turns out dead before anything was sent; a
// streamed body can be restarted only if nothing has been taken from it yet.
int on_body_rewind(void* user, curl_off_t offset, int origin) {
  const auto& exchange = *static_cast<Exchange*>(user);
  return offset == 0 && origin == SEEK_SET && exchange.body_sent == 0 ? CURL_SEEKFUNC_OK
                                                                      : CURL_SEEKFUNC_CANTSEEK;
}

// A limit of 67108864 reads "64 MiB"; one that is not a whole number of MiB is given in bytes.
std::string describe_size(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  return bytes % kMiB == 0 ? fmt::format("{} MiB", bytes / kMiB) : fmt::format("{} bytes", bytes);
}

Error error_from_curl(CURLcode code) {
  const std::string reason = curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return make_error(ErrorKind::connect, fmt::format("could not connect: {}", reason));
    // The connect timeout is the only one set on the handle, so this means a slow connect. The
    // overall deadline is kept by the loop in exchange, which reports ErrorKind::timeout.
    case CURLE_OPERATION_TIMEDOUT:
      return make_error(ErrorKind::connect, fmt::format("could not connect in time: {}", reason));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return make_error(ErrorKind::invalid_request, fmt::format("invalid request: {}", reason));
    default:
      return make_error(ErrorKind::transfer, fmt::format("transfer failed: {}", reason));
  }
}

}  // namespace

// The first match wins when a name occurs twice. The view points into the given list and dies with
// it or when that header changes.
std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name) {
  for (const auto& header : headers) {
    if (equals_ignoring_ascii_case(header.name, name)) {
      return header.value;
    }
  }
  return std::nullopt;
}

// What all requests of a client have in common. Settings are only read once create has finished,
// and the state of a single request lives in locals of run and exchange, so requests on several
// threads meet only at the two kinds of mutex here.
struct HttpClient::Impl {
  ClientSettings settings;
  // Before the share handle, so that they outlive it: curl_share_cleanup still takes them.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::unique_ptr<CURLSH, ShareDeleter> share;

  // Setting up and tearing down a transfer's handles costs signal-mask system calls that all
  // threads contend for; finished handles are kept for the next request. Each pair keeps its own
  // connections (libcurl does not support one connection cache used by transfers running at the
  // same time), so a request takes a pair that last talked to its origin. Declared
  // after the share handle, so they are cleaned up before it.
  struct TransferHandles {
    EasyHandle easy;
    MultiHandle multi;
    std::string origin;  // of the last request, whose connection the pair may still hold
  };
  // Guards the list alone. A pair taken out of it belongs to one request and is used without the
  // lock.
  std::mutex idle_handles_mutex;
  std::vector<TransferHandles> idle_handles;  // least recently used first
  static constexpr std::size_t kMaxIdleHandles = 64;

  [[nodiscard]] TransferHandles acquire_handles(const std::string& origin) {
    {
      const std::lock_guard lock(idle_handles_mutex);
      // Searched from the back, so the most recently used pair for the origin is taken, whose
      // connection is the likeliest to be still open.
      const auto match = std::find_if(idle_handles.rbegin(), idle_handles.rend(),
                                      [&](const TransferHandles& h) { return h.origin == origin; });
      if (match != idle_handles.rend()) {
        // base() of a reverse iterator points one place past its element: for a match at index 1
        // it is at index 2, and prev leads back to 1.
        const auto at = std::prev(match.base());
        TransferHandles handles = std::move(*at);
        idle_handles.erase(at);
        // Clears the options of the last request, among them pointers to its Exchange and header
        // list, which no longer exist. The open connection is held by the multi handle and
        // survives.
        curl_easy_reset(handles.easy.get());
        return handles;
      }
    }
    // A new pair rather than one that would give up its connection to another origin; the idle
    // list drops its least recently used pair when full.
    TransferHandles handles{EasyHandle(curl_easy_init()), MultiHandle(curl_multi_init()), origin};
    if (handles.multi) {
      curl_multi_setopt(handles.multi.get(), CURLMOPT_MAXCONNECTS, kConnectionsPerHandle);
    }
    return handles;
  }

  // Appending at the back is what keeps the list ordered by last use. When it is full, the front
  // pair is destroyed and its connection closed with it.
  void release_handles(TransferHandles handles) {
    const std::lock_guard lock(idle_handles_mutex);
    if (idle_handles.size() >= kMaxIdleHandles)
      idle_handles.erase(idle_handles.begin());
    idle_handles.push_back(std::move(handles));
  }

  // libcurl calls this around each use of a shared cache, with one mutex per kind of data. The
  // access mode is ignored, so readers exclude each other too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks.at(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks.at(data).unlock();
  }

  [[nodiscard]] std::expected<ResponseHead, Error> run(const Request& request,
                                                       const StreamHandler* handler,
                                                       std::string* body);
  [[nodiscard]] std::expected<void, Error> exchange(Exchange& exchange,
                                                    const std::vector<Header>& headers,
                                                    std::optional<Clock::time_point> deadline);
};

namespace {

HeaderList build_header_list(const std::vector<Header>& headers, const ClientSettings& settings,
                             bool send_body) {
  curl_slist* list = nullptr;
  const auto add = [&list](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) {
      list = grown;
    }
  };
  for (const auto& header : headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (!find_header(headers, "Accept")) {
    add("Accept: */*");
  }
  if (!find_header(headers, "User-Agent") && settings.user_agent) {
    add("User-Agent: " + *settings.user_agent);
  }
  // A name with a colon and nothing after it removes a header libcurl would add by itself.
  // Otherwise it may announce a larger body with "Expect: 100-continue" and hold it back until the
  // server answers.
  add("Expect:");
  if (send_body && !find_header(headers, "Content-Type")) {
    add("Content-Type:");  // libcurl would otherwise claim a form body
  }
  return HeaderList(list);
}

}  // namespace

// Carries out one hop. Success means that a complete response arrived, whatever its status; what
// was received is left in the Exchange for run to judge.
std::expected<void, Error> HttpClient::Impl::exchange(Exchange& exchange,
                                                      const std::vector<Header>& headers,
                                                      std::optional<Clock::time_point> deadline) {
  // Returns the pair to the idle list on every way out. It must stay declared before the header
  // list and Detach: destructors run in reverse, so the easy handle has left the multi handle
  // before another thread can take the pair.
  struct Lease {
    Impl& impl;
    TransferHandles handles;
    ~Lease() {
      if (handles.easy && handles.multi)
        impl.release_handles(std::move(handles));
    }
  } lease{*this, acquire_handles(url_origin(exchange.url))};
  if (!lease.handles.easy || !lease.handles.multi) {
    return std::unexpected(make_error(ErrorKind::transfer, "could not set up the HTTP transfer"));
  }
  // libcurl does not copy this list, so it has to live until the transfer is over.
  const HeaderList header_list = build_header_list(headers, settings, exchange.send_body);
  const Request& request = *exchange.request;
  CURL* e = lease.handles.easy.get();
  CURLM* multi = lease.handles.multi.get();

  curl_easy_setopt(e, CURLOPT_URL, exchange.url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, share.get());
  // Keeps libcurl from using signals for timeouts, which does not work in a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // ALPN is the step of the TLS handshake in which HTTP/2 would be agreed on; the two settings
  // together keep the exchange on HTTP/1.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_SSL_ENABLE_ALPN, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name, not merely to be valid.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L);
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  // Redirects are followed in run, which checks every next address and drops credentials when the
  // origin changes.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body_piece);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);

  if (exchange.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (exchange.send_body) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (request.body_source) {
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_body_needed);
      curl_easy_setopt(e, CURLOPT_READDATA, &exchange);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &on_body_rewind);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &exchange);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_size));
    } else {
      // libcurl reads the body in place, so the request must stay unchanged until the transfer
      // ends. The size is set explicitly because it would otherwise be measured up to the first
      // NUL byte.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    }
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  // Replaces just the method word and leaves the transfer mode chosen above: a PATCH runs as a
  // POST under another name, a DELETE without a body as a GET.
  if (exchange.method != "GET" && exchange.method != "HEAD" &&
      !(exchange.method == "POST" && exchange.send_body)) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  }

  // Each request runs in a multi handle of its own so that the wait below can notice the cancel
  // flag and the deadline, and reuses that handle's connection; DNS and TLS session caches come
  // from the client's share handle.
  if (curl_multi_add_handle(multi, e) != CURLM_OK) {
    return std::unexpected(make_error(ErrorKind::transfer, "could not start the HTTP transfer"));
  }
  // Covers the early returns for cancel and deadline as well, where the transfer is still under
  // way when the handle is taken out.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } const detach{multi, e};

  // The flag is optional. Relaxed order is enough, as no other data is read on the strength of it.
  const auto cancelled = [&request] {
    return request.cancel && request.cancel->load(std::memory_order_relaxed);
  };
  // Looked at before the first perform, so a request cancelled beforehand sends nothing.
  if (cancelled()) {
    return std::unexpected(make_error(ErrorKind::cancelled, "the request was cancelled"));
  }
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      return std::unexpected(make_error(ErrorKind::transfer, "the HTTP transfer failed"));
    }
    // Nothing running means finished, well or badly; the result is collected below. As this comes
    // before the cancel and deadline checks, a transfer that has just completed is not thrown
    // away.
    if (running == 0) {
      break;
    }
    if (cancelled()) {
      return std::unexpected(make_error(ErrorKind::cancelled, "the request was cancelled"));
    }
    auto wait = kPollInterval;
    if (deadline) {
      const auto now = Clock::now();
      if (now >= *deadline) {
        return std::unexpected(make_error(ErrorKind::timeout, "the request timed out"));
      }
      // Rounded up because 0.4 ms left would otherwise become a wait of 0 and the loop would spin
      // until the deadline. With 20 ms left the wait is 20, not 50.
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
    }
    // Returns early when there is something to do on the socket, so the interval does not slow
    // down a busy transfer.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }

  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
      result = message->data.result;
    }
  }
  // The flags set by the callbacks come before libcurl's result, which for a deliberate abort is
  // only a general read or write error and would hide the real reason.
  if (exchange.stopped) {
    return std::unexpected(
        make_error(ErrorKind::stopped, "the response handler stopped the transfer"));
  }
  if (exchange.too_large) {
    return std::unexpected(make_error(ErrorKind::too_large,
                                      fmt::format("the answer is larger than {}, far more than any "
                                                  "real answer; reading stopped there",
                                                  describe_size(exchange.body_limit))));
  }
  if (exchange.body_error) {
    return std::unexpected(make_error(ErrorKind::transfer, *exchange.body_error));
  }
  if (result != CURLE_OK) {
    return std::unexpected(error_from_curl(result));
  }
  if (!exchange.head_complete) {
    return std::unexpected(
        make_error(ErrorKind::transfer, "the response ended before its headers"));
  }
  return {};
}

// Checks everything that can be refused without network access, then makes one exchange per hop.
// Address, method and headers are copied, as redirects alter them while the caller's request stays
// as it was.
std::expected<ResponseHead, Error> HttpClient::Impl::run(const Request& request,
                                                         const StreamHandler* handler,
                                                         std::string* body) {
  for (const auto& header : request.headers) {
    if (auto problem = header_problem(header)) {
      return std::unexpected(make_error(ErrorKind::invalid_request, std::move(*problem)));
    }
  }
  const auto first = parse_url(request.url);
  if (!first) {
    return std::unexpected(make_error(ErrorKind::invalid_request,
                                      "the request address is not a valid http(s) address"));
  }
  if (first->scheme == "http" && !is_loopback_host(first->host)) {
    return std::unexpected(make_error(ErrorKind::invalid_request,
                                      "plain http is allowed only to this computer (loopback)"));
  }
  // The method goes into the request line as it is, where a blank or line break would change the
  // meaning of the line.
  if (request.method.empty() ||
      std::ranges::any_of(request.method, [](char c) { return c <= ' ' || c == 0x7F; })) {
    return std::unexpected(
        make_error(ErrorKind::invalid_request, "the request method is not valid"));
  }

  const auto timeout = request.timeout ? request.timeout : settings.request_timeout;
  // One deadline for the whole chain: with 30 seconds allowed and 20 spent on the first hop, the
  // redirect has 10 left. Without any timeout set, the loop runs until the transfer ends or is
  // cancelled.
  std::optional<Clock::time_point> deadline;
  if (timeout) {
    deadline = Clock::now() + *timeout;
  }
  const std::string home_origin = url_origin(request.url);
  std::vector<Header> headers = request.headers;
  std::string url = request.url;
  std::string method = request.method;
  // POST, PUT and PATCH count as having a body even when it is empty, so that a length of 0 is
  // declared.
  bool send_body = request.body_source || !request.body.empty() || method == "POST" ||
                   method == "PUT" || method == "PATCH";
  bool credentials_dropped = false;

  for (int hop = 0;; ++hop) {
    // Once dropped, the credentials stay dropped: in a chain from A to B and back to A, the last
    // request goes without them too.
    if (!credentials_dropped && url_origin(url) != home_origin) {
      std::erase_if(headers, [](const Header& h) {
        return equals_ignoring_ascii_case(h.name, "Authorization") ||
               equals_ignoring_ascii_case(h.name, "Cookie");
      });
      credentials_dropped = true;
    }
    // New for each hop, so no flag, header or byte count of the last response carries over.
    Exchange exchange;
    exchange.request = &request;
    exchange.handler = handler;
    exchange.body_limit = settings.max_body_in_memory;
    exchange.url = url;
    exchange.method = method;
    exchange.send_body = send_body;
    exchange.follow = request.follow_redirects;
    // The local variable hides the member function of the same name, hence this->.
    if (auto done = this->exchange(exchange, headers, deadline); !done) {
      return std::unexpected(std::move(done.error()));
    }
    if (!exchange.redirecting) {
      if (body != nullptr) {
        *body = std::move(exchange.body);
      }
      return ResponseHead{exchange.status, std::move(exchange.headers), std::move(url)};
    }

    // With a limit of 5, hops 0 to 4 may each be followed and a redirect at hop 5 is an error,
    // which makes six requests at most. A limit of 0 refuses the first redirect.
    if (hop >= settings.max_redirects) {
      return std::unexpected(
          make_error(ErrorKind::transfer,
                     fmt::format("too many redirects (more than {})", settings.max_redirects)));
    }
    // Relies on redirecting being set only when a Location header was found; otherwise the
    // dereference would have no value.
    const auto next =
        resolve_location(url, std::string(*find_header(exchange.headers, "Location")));
    const auto next_parts = next ? parse_url(*next) : std::nullopt;
    if (!next_parts) {
      return std::unexpected(
          make_error(ErrorKind::transfer, "a redirect pointed to an address that is not valid"));
    }
    // The check at the top covers only the first address, so each hop repeats it.
    if (next_parts->scheme == "http" && !is_loopback_host(next_parts->host)) {
      return std::unexpected(
          make_error(ErrorKind::transfer,
                     "a redirect to plain http on a host other than this computer was refused"));
    }
    const long status = exchange.status;
    // A 303 turns everything but HEAD into a GET, while 301 and 302 do so only for POST: a PUT
    // answered with 302 is sent again as a PUT. 307 and 308 keep method and body. The content
    // headers go along with the body they described.
    if ((status == 303 && method != "HEAD") ||
        ((status == 301 || status == 302) && method == "POST")) {
      method = method == "HEAD" ? method : "GET";
      send_body = false;
      std::erase_if(headers, [](const Header& h) {
        return equals_ignoring_ascii_case(h.name, "Content-Type") ||
               equals_ignoring_ascii_case(h.name, "Content-Length");
      });
    } else if (send_body && request.body_source) {
      // The source has already given out its bytes and offers no way back to the start, unlike a
      // body held in memory.
      return std::unexpected(make_error(
          ErrorKind::transfer, "a redirect asked to send the streamed request body again"));
    }
    // What a body holds (a refresh token, a client secret) is for the host it was built for.
    if (send_body && url_origin(*next) != home_origin) {
      return std::unexpected(
          make_error(ErrorKind::transfer,
                     "a redirect asked to send the request body to another host; it was not "
                     "followed"));
    }
    url = *next;
  }
}

HttpClient::HttpClient(PrivateKey, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because deleting the Impl needs its complete type.
HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(
    ClientSettings settings) {
  // Initialised once per process, even when several threads get here together. A failure is kept
  // as well, so later calls report the same error.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) {
    return std::unexpected(
        fmt::format("could not initialise libcurl: {}", curl_easy_strerror(global)));
  }
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  impl->share.reset(curl_share_init());
  CURLSH* share = impl->share.get();
  // The lock callbacks get the Impl's address as user data; it lives on the heap, so moving the
  // owning pointer into the client leaves that address valid.
  if (share == nullptr || curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_USERDATA, impl.get()) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    return std::unexpected("could not set up the shared DNS and TLS session caches");
  }
  return std::make_shared<HttpClient>(PrivateKey{}, std::move(impl));
}

// Collects the body in memory up to max_body_in_memory. A status such as 404 comes back as a
// normal Response; errors are kept for requests that were refused or did not complete.
std::expected<Response, Error> HttpClient::send(const Request& request) {
  Response response;
  auto head = impl_->run(request, nullptr, &response.body);
  if (!head) {
    return std::unexpected(std::move(head.error()));
  }
  // Assigns only the head part of the response, leaving the body that run has already filled in.
  static_cast<ResponseHead&>(response) = std::move(*head);
  return response;
}

// The handler is used only during this call, on the calling thread. Body pieces go to it as they
// arrive, so the in-memory limit does not apply.
std::expected<ResponseHead, Error> HttpClient::stream(const Request& request,
                                                      const StreamHandler& handler) {
  return impl_->run(request, &handler, nullptr);
}

}  // namespace vantoria::net
