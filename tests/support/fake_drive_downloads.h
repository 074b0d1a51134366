#pragma once
// The download routes of the fake Drive: the API's media download with Range (bearer token), the
// web client's API host (cookie session), the download page with its confirm token, the content
// host and its public route, all answering from the same file bytes. Each route checks the
// credentials a real Drive would want and answers as Drive does when they are missing. Faults can
// be queued per request: ignore Range, a wrong Content-Range, 416, a web page instead of the file,
// an error status, no Content-Length, a drop after N bytes, a stall (before the head or after N
// bytes), a slow trickle.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_drive.h"
#include "support/fake_server.h"

namespace vantoria::fake {

struct DownloadableFile {
  std::shared_ptr<const std::string> bytes;
  bool is_public = false;
  // The download page shows Drive's "can't scan this file" page with a confirm token first.
  bool needs_confirm = false;
};

// A 200 that is not the file, with a length.
struct OtherBody {
  std::string content_type;
  std::string body;
};

struct DownloadFault {
  bool ignore_range = false;                 // 200 with the whole file
  std::optional<std::string> content_range;  // sent instead of the right one (206)
  bool unsatisfiable = false;                // 416, Content-Range "bytes */{size}" unless given
  bool web_page = false;                     // 200 text/html, no Content-Disposition
  std::optional<int> error_status;           // this status with a JSON error, instead of the file
  std::optional<OtherBody> other_body;       // instead of the file
  bool no_content_length = false;            // chunked body
  bool ends_at_close = false;                // no Content-Length, not chunked: ends at the close
  std::optional<std::size_t> drop_after;     // body bytes before the connection closes
  std::optional<std::size_t> hold_after;     // body bytes before a wait for release_stalls()
  std::chrono::milliseconds stall{0};
  bool stall_until_released = false;
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_pause{0};
};

// The four hosts the downloads reach.
struct DownloadHosts {
  FakeServer* api = nullptr;      // VANTORIA_GOOGLE_API_URL
  FakeServer* web_api = nullptr;  // VANTORIA_DRIVE_WEB_API_URL
  FakeServer* web = nullptr;      // VANTORIA_DRIVE_WEB_URL
  FakeServer* content = nullptr;  // VANTORIA_DRIVE_CONTENT_URL
};

class FakeDriveDownloads {
 public:
  // `lookup` finds a file by its id; nullopt answers 404.
  using Lookup = std::function<std::optional<DownloadableFile>(std::string_view id)>;
  FakeDriveDownloads(DownloadHosts hosts, Lookup lookup);
  // On the fake Drive's own hosts, answering from its tree (items shared by link are public).
  explicit FakeDriveDownloads(FakeDrive& drive);
  FakeDriveDownloads(const FakeDriveDownloads&) = delete;
  FakeDriveDownloads& operator=(const FakeDriveDownloads&) = delete;

  // The credentials the routes accept.
  void accept_bearer(std::string access_token);
  void accept_cookies(std::string cookie_header);
  [[nodiscard]] std::string confirm_token() const { return "Xy_9-confirm"; }

  // Applies `fault` to the next `count` download requests, whichever route they take.
  void fault_next(std::size_t count, DownloadFault fault);
  // Decides a fault for every download request (nullopt: none); replaces the queue while set.
  void fault_each(std::function<std::optional<DownloadFault>(const RecordedRequest&)> choose);
  [[nodiscard]] std::size_t served() const;

 private:
  enum class Route { api_media, web_api_media, download_page, content };
  [[nodiscard]] Reply answer(Route route, const RecordedRequest& request);
  [[nodiscard]] Reply file_reply(const DownloadableFile& file, const RecordedRequest& request,
                                 bool honour_range, bool attachment);
  [[nodiscard]] std::optional<DownloadFault> next_fault(const RecordedRequest& request);

  Lookup lookup_;
  // Answers the non-media requests on the paths the media routes take over (the fake Drive's
  // metadata), so that attaching the downloads keeps link inspection working.
  std::function<Reply(const RecordedRequest&, bool cookie_host)> metadata_;
  mutable std::mutex mutex_;
  std::optional<std::string> bearer_;
  std::optional<std::string> cookies_;
  std::deque<std::pair<std::size_t, DownloadFault>> faults_;
  std::function<std::optional<DownloadFault>(const RecordedRequest&)> choose_;
  std::size_t served_ = 0;
};

// Bytes that differ at every position a test might check (not a repeating short pattern).
[[nodiscard]] std::shared_ptr<const std::string> make_file_bytes(std::size_t size,
                                                                 std::uint32_t seed = 1);

}  // namespace vantoria::fake
