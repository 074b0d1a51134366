#pragma once
// The upload routes of the fake Drive on its API host: the multipart upload (its body checked byte
// for byte) and resumable sessions (creation with a Location, chunks with Content-Range answered
// 308 and Range, status queries, completion). Finished files go into the fake Drive's tree, so a
// download afterwards reads the same bytes. Faults can be queued per kind of request: a status
// (429, 5xx, ...), a session that expires, a chunk of which only a prefix arrives before the
// connection drops, or an answer that is lost after the request was taken. Every request is also
// logged with what the session held when it arrived.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_drive.h"

namespace vantoria::fake {

enum class UploadCall { multipart, initiate, status_query, chunk };

struct UploadFault {
  std::optional<int> status;  // answered instead (with a Drive error body)
  bool expire = false;        // the session is forgotten before the request is looked at
  // Chunk: only this many of its bytes are taken (a connection cut mid-chunk, with lose_answer).
  std::optional<std::size_t> keep;
  // The request is taken (all of it, or `keep` bytes), then the connection drops without an
  // answer.
  bool lose_answer = false;
  std::optional<std::string> range;     // 308 with this Range header instead of the true one
  std::optional<std::string> location;  // initiate: this Location instead of the session's
  bool no_location = false;             // initiate: no Location header
  // The answer waits this long once the request is taken (a slow server).
  std::chrono::milliseconds stall{0};
};

struct UploadLogEntry {
  UploadCall call = UploadCall::chunk;
  std::string session;
  std::uint64_t held_before = 0;  // bytes the session held when the request arrived
  std::string content_range;
  std::optional<std::uint64_t> first;  // chunk: its byte range
  std::optional<std::uint64_t> last;
  std::uint64_t body_size = 0;
  int status = 0;  // 0: no answer (the connection was dropped)
};

class FakeDriveUploads {
 public:
  explicit FakeDriveUploads(FakeDrive& drive);
  FakeDriveUploads(const FakeDriveUploads&) = delete;
  FakeDriveUploads& operator=(const FakeDriveUploads&) = delete;

  // Applies `fault` to the next `count` requests of that kind.
  void fault_next(UploadCall call, std::size_t count, UploadFault fault);
  // Decides a fault for every request (nullopt: none); used before the queued ones while set.
  void fault_each(std::function<std::optional<UploadFault>(UploadCall)> choose);
  void expire_session(std::string_view session);

  [[nodiscard]] std::string session_url(std::string_view session) const;
  [[nodiscard]] std::vector<UploadLogEntry> log() const;
  // The id of the Drive file a session (or the latest multipart upload: "") made.
  [[nodiscard]] std::optional<std::string> file_of(std::string_view session) const;
  [[nodiscard]] std::vector<std::string> sessions() const;
  // Forgets every session and the log (their bytes with them).
  void clear();

 private:
  struct Session {
    std::string name;
    std::string parent;
    std::string mime_type;
    std::uint64_t total = 0;
    std::string bytes;
    bool expired = false;
    std::optional<std::string> file_id;
  };

  [[nodiscard]] Reply multipart(const RecordedRequest& request);
  [[nodiscard]] Reply initiate(const RecordedRequest& request);
  [[nodiscard]] Reply session_put(const RecordedRequest& request);
  [[nodiscard]] std::optional<UploadFault> next_fault(UploadCall call);
  // The answer for a session holding what it holds now (locked).
  [[nodiscard]] Reply progress_reply(Session& session);
  void record(UploadLogEntry entry);

  FakeDrive& drive_;
  std::string base_url_;
  mutable std::mutex mutex_;
  std::map<std::string, Session, std::less<>> sessions_;
  std::uint64_t next_session_ = 1;
  std::optional<std::string> last_multipart_file_;
  std::map<UploadCall, std::deque<std::pair<std::size_t, UploadFault>>> faults_;
  std::function<std::optional<UploadFault>(UploadCall)> choose_;
  std::vector<UploadLogEntry> log_;
};

}  // namespace vantoria::fake
