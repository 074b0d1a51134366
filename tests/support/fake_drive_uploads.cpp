/*
 * Accepts uploads on the fake Drive's API host and stores the finished files in its tree. A
 * multipart POST carries metadata and bytes in one request; a resumable POST opens a session whose
 * PUT requests add bytes until the announced total is reached, and only then does the file appear
 * in the tree. The handlers for these three calls draw a fault first and log one entry with the
 * status sent. Sessions, faults and the log share mutex_, which is not recursive, so the helpers
 * differ in whether they take it or expect it held.
 */
#include "support/fake_drive_uploads.h"

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantoria::fake {

namespace {

constexpr std::uint64_t kChunkGranularity = 256 * 1024;

Reply error_reply(int status, std::string_view message, std::string_view reason = "badRequest") {
  return Reply::json(drive_error_body(status, message, reason), status);
}

struct Metadata {
  std::string name;
  std::string parent = std::string(FakeDrive::kRoot);
};

// Parsing runs with exceptions off, and malformed JSON yields a value that is not an object, so it
// fails the first test. Without "parents" the file goes to the root; when present it must hold
// exactly one string, so an empty list is refused too.
std::optional<Metadata> read_metadata(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("name") || !json["name"].is_string())
    return std::nullopt;
  Metadata metadata{json["name"].get<std::string>()};
  if (const auto parents = json.find("parents"); parents != json.end()) {
    if (!parents->is_array() || parents->size() != 1 || !(*parents)[0].is_string())
      return std::nullopt;
    metadata.parent = (*parents)[0].get<std::string>();
  }
  return metadata;
}

// The digit test refuses signs and spaces that strtoull would accept. Empty text gives nullopt,
// which lets callers pass "" for an absent header and treat it as invalid.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return std::strtoull(std::string(text).c_str(), nullptr, 10);
}

// "bytes a-b/total" or "bytes */total".
struct ContentRange {
  // Both ends are inclusive, and they are either both set or both empty. Empty ends mark a status
  // query, which is how session_put() tells it from a chunk.
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> last;
  std::uint64_t total = 0;
};

std::optional<ContentRange> read_content_range(std::string_view text) {
  if (!text.starts_with("bytes "))
    return std::nullopt;
  text.remove_prefix(6);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  const auto total = number(text.substr(slash + 1));
  if (!total)
    return std::nullopt;
  const std::string_view span = text.substr(0, slash);
  if (span == "*")
    return ContentRange{std::nullopt, std::nullopt, *total};
  const auto dash = span.find('-');
  if (dash == std::string_view::npos)
    return std::nullopt;
  const auto first = number(span.substr(0, dash));
  const auto last = number(span.substr(dash + 1));
  if (!first || !last || *last < *first || *last >= *total)
    return std::nullopt;
  return ContentRange{first, last, *total};
}

std::string file_json(const std::string& id, const std::string& name, const std::string& mime) {
  return nlohmann::json{{"kind", "drive#file"}, {"id", id}, {"name", name}, {"mimeType", mime}}
      .dump();
}

}  // namespace

// The handlers keep `this` and the drive by reference, so both must outlive the requests. A
// resumable POST that already names an upload_id is refused, because an existing session is
// continued with PUT.
FakeDriveUploads::FakeDriveUploads(FakeDrive& drive) : drive_(drive), base_url_(drive.api().url()) {
  drive.api().route("POST", "^/upload/drive/v3/files$", [this](const RecordedRequest& request) {
    const auto type = request.query_param("uploadType");
    if (type == std::optional<std::string>("multipart"))
      return multipart(request);
    if (type == std::optional<std::string>("resumable") && !request.query_param("upload_id"))
      return initiate(request);
    return error_reply(400, "Invalid upload request.");
  });
  drive.api().route("PUT", "^/upload/drive/v3/files$",
                    [this](const RecordedRequest& request) { return session_put(request); });
}

// Faults are queued per kind of call, so one meant for a chunk waits there while initiations and
// status queries pass.
void FakeDriveUploads::fault_next(UploadCall call, std::size_t count, UploadFault fault) {
  const std::scoped_lock lock(mutex_);
  faults_[call].emplace_back(count, std::move(fault));
}

void FakeDriveUploads::fault_each(std::function<std::optional<UploadFault>(UploadCall)> choose) {
  const std::scoped_lock lock(mutex_);
  choose_ = std::move(choose);
}

// The session stays in the map, so file_of() and sessions() still know it, but later PUT requests
// to it get 404. An unknown id is ignored.
void FakeDriveUploads::expire_session(std::string_view session) {
  const std::scoped_lock lock(mutex_);
  if (const auto it = sessions_.find(session); it != sessions_.end())
    it->second.expired = true;
}

// This is the Location that initiate() hands out; its upload_id leads a PUT back to the session.
std::string FakeDriveUploads::session_url(std::string_view session) const {
  return fmt::format("{}/upload/drive/v3/files?uploadType=resumable&upload_id={}", base_url_,
                     session);
}

std::vector<UploadLogEntry> FakeDriveUploads::log() const {
  const std::scoped_lock lock(mutex_);
  return log_;
}

// An empty session id asks for the file of the latest successful multipart upload. nullopt means
// an unknown session, or one whose bytes are not complete yet.
std::optional<std::string> FakeDriveUploads::file_of(std::string_view session) const {
  const std::scoped_lock lock(mutex_);
  if (session.empty())
    return last_multipart_file_;
  const auto it = sessions_.find(session);
  if (it == sessions_.end())
    return std::nullopt;
  return it->second.file_id;
}

std::vector<std::string> FakeDriveUploads::sessions() const {
  const std::scoped_lock lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, session] : sessions_)
    ids.push_back(id);
  return ids;
}

// Queued faults, the chooser and the session counter are kept, so new sessions don't reuse the ids
// of cleared ones. Files already stored stay in the drive's tree.
void FakeDriveUploads::clear() {
  const std::scoped_lock lock(mutex_);
  sessions_.clear();
  log_.clear();
  last_multipart_file_.reset();
}

std::optional<UploadFault> FakeDriveUploads::next_fault(UploadCall call) {
  const std::scoped_lock lock(mutex_);
  if (choose_) {
    // The chooser goes first, and when it returns nullopt the queue is still consulted. It runs
    // with mutex_ held, so it must not call a method of this class that locks it.
    if (auto fault = choose_(call))
      return fault;
  }
  auto& queue = faults_[call];
  if (queue.empty())
    return std::nullopt;
  UploadFault fault = queue.front().second;
  if (--queue.front().first == 0)
    queue.pop_front();
  return fault;
}

// Takes mutex_ itself, so it can't be called with the lock held; session_put() holds it and
// appends to log_ directly.
void FakeDriveUploads::record(UploadLogEntry entry) {
  const std::scoped_lock lock(mutex_);
  log_.push_back(std::move(entry));
}

Reply FakeDriveUploads::multipart(const RecordedRequest& request) {
  UploadLogEntry entry{UploadCall::multipart};
  entry.body_size = request.body.size();
  const auto answer = [&](Reply reply) {
    // The log shows 0 when the client gets no answer, even though the request may have been
    // carried out.
    entry.status = reply.hang_up ? 0 : reply.status;
    record(entry);
    return reply;
  };
  const auto fault = next_fault(UploadCall::multipart);
  // An injected status ends the call before credentials or body are looked at, and nothing is
  // stored.
  if (fault && fault->status)
    return answer(error_reply(*fault->status, "Injected failure.", "injected"));
  if (auto refusal = drive_.refuse_bearer(request))
    return answer(*refusal);

  // The exact layout: metadata part, media part, closing boundary, nothing else.
  const std::string content_type = request.header("Content-Type").value_or("");
  constexpr std::string_view kPrefix = "multipart/related; boundary=";
  if (!content_type.starts_with(kPrefix))
    return answer(error_reply(400, "Expected a multipart/related body."));
  const std::string boundary = content_type.substr(kPrefix.size());
  const std::string_view body = request.body;
  const std::string head =
      fmt::format("--{}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n", boundary);
  // The line break before the boundary belongs to the separator, so it is not counted as part of
  // the metadata.
  const std::string separator = fmt::format("\r\n--{}\r\nContent-Type: ", boundary);
  const std::string tail = fmt::format("\r\n--{}--\r\n", boundary);
  if (!body.starts_with(head) || !body.ends_with(tail))
    return answer(error_reply(400, "Malformed multipart body."));
  const auto metadata_end = body.find(separator, head.size());
  if (metadata_end == std::string_view::npos)
    return answer(error_reply(400, "Malformed multipart body."));
  const auto mime_start = metadata_end + separator.size();
  const auto mime_end = body.find("\r\n\r\n", mime_start);
  // The media part may be empty but may not reach into the closing boundary. This also keeps the
  // length computed for the content below from wrapping.
  if (mime_end == std::string_view::npos || mime_end + 4 > body.size() - tail.size())
    return answer(error_reply(400, "Malformed multipart body."));
  const auto metadata = read_metadata(body.substr(head.size(), metadata_end - head.size()));
  if (!metadata)
    return answer(error_reply(400, "Invalid JSON payload received."));
  if (!drive_.item(metadata->parent))
    return answer(
        error_reply(404, fmt::format("File not found: {}.", metadata->parent), "notFound"));
  DriveItem item;
  item.name = metadata->name;
  item.parent = metadata->parent;
  item.mime_type = std::string(body.substr(mime_start, mime_end - mime_start));
  // With a body of 1000 bytes, a tail of 20 and mime_end at 300, the content starts at 304 and is
  // 676 bytes long.
  item.content = std::string(body.substr(mime_end + 4, body.size() - tail.size() - mime_end - 4));
  // Copied because the item is moved into the drive on the next line, while the answer still needs
  // its type.
  const std::string mime = item.mime_type;
  const std::string id = drive_.add_item(std::move(item));
  {
    const std::scoped_lock lock(mutex_);
    last_multipart_file_ = id;
  }
  Reply reply = Reply::json(file_json(id, metadata->name, mime));
  // The file is already in the tree here, so a lost answer leaves it stored, and a client that
  // simply repeats the upload creates a second one.
  reply.hang_up = fault && fault->lose_answer;
  if (fault)
    reply.stall = fault->stall;
  return answer(std::move(reply));
}

Reply FakeDriveUploads::initiate(const RecordedRequest& request) {
  UploadLogEntry entry{UploadCall::initiate};
  const auto answer = [&](Reply reply) {
    entry.status = reply.hang_up ? 0 : reply.status;
    record(entry);
    return reply;
  };
  const auto fault = next_fault(UploadCall::initiate);
  if (fault && fault->status)
    return answer(error_reply(*fault->status, "Injected failure.", "injected"));
  if (auto refusal = drive_.refuse_bearer(request))
    return answer(*refusal);
  // The total is fixed here for the whole session: it decides when the upload is complete, and
  // each PUT must repeat it in its Content-Range.
  const auto total = number(request.header("X-Upload-Content-Length").value_or(""));
  if (!total)
    return answer(error_reply(400, "Missing X-Upload-Content-Length."));
  const auto metadata = read_metadata(request.body);
  if (!metadata)
    return answer(error_reply(400, "Invalid JSON payload received."));
  if (!drive_.item(metadata->parent))
    return answer(
        error_reply(404, fmt::format("File not found: {}.", metadata->parent), "notFound"));
  {
    const std::scoped_lock lock(mutex_);
    // Number 7 gives "up0007-Session_Id", which needs no encoding in the session URL. The block
    // ends before answer() is called, because record() locks mutex_ again.
    entry.session = fmt::format("up{:04d}-Session_Id", next_session_++);
    sessions_[entry.session] =
        Session{metadata->name,
                metadata->parent,
                request.header("X-Upload-Content-Type").value_or("application/octet-stream"),
                *total,
                {},
                false,
                std::nullopt};
  }
  Reply reply;
  reply.status = 200;
  // The session exists even when the Location is withheld or replaced, so a test can still find it
  // through sessions().
  if (!(fault && fault->no_location))
    reply.headers.push_back(
        {"Location", fault && fault->location ? *fault->location : session_url(entry.session)});
  reply.hang_up = fault && fault->lose_answer;
  if (fault)
    reply.stall = fault->stall;
  return answer(std::move(reply));
}

// Call with mutex_ held, since it changes a session in place. The file is created once, when the
// bytes reach the total; from then on file_id marks completion, and asking again returns the same
// file instead of adding another.
Reply FakeDriveUploads::progress_reply(Session& session) {
  if (session.file_id || session.bytes.size() == session.total) {
    if (!session.file_id) {
      DriveItem item;
      item.name = session.name;
      item.parent = session.parent;
      item.mime_type = session.mime_type;
      item.content = std::move(session.bytes);
      session.bytes.clear();
      session.file_id = drive_.add_item(std::move(item));
    }
    return Reply::json(file_json(*session.file_id, session.name, session.mime_type));
  }
  Reply reply;
  reply.status = 308;
  // With 262144 bytes held the header is "bytes=0-262143". With none held it is left out, since
  // this form can't express zero bytes and size - 1 would wrap.
  if (!session.bytes.empty())
    reply.headers.push_back({"Range", fmt::format("bytes=0-{}", session.bytes.size() - 1)});
  return reply;
}

Reply FakeDriveUploads::session_put(const RecordedRequest& request) {
  const std::string id = request.query_param("upload_id").value_or("");
  const std::string content_range = request.header("Content-Range").value_or("");
  const auto range = read_content_range(content_range);
  // A Content-Range that can't be read is logged as a chunk and draws a chunk fault, although it
  // is refused later.
  UploadLogEntry entry{range && !range->first ? UploadCall::status_query : UploadCall::chunk, id};
  entry.content_range = content_range;
  entry.body_size = request.body.size();
  if (range) {
    entry.first = range->first;
    entry.last = range->last;
  }
  // Drawn before the lock below because next_fault() takes mutex_ itself. The fault is used up
  // even when the session turns out to be unknown.
  const auto fault = next_fault(entry.call);

  // Held to the end, so two PUT requests can't interleave while they compare and append bytes.
  const std::scoped_lock lock(mutex_);
  const auto answer = [&](Reply reply) {
    entry.status = reply.hang_up ? 0 : reply.status;
    log_.push_back(entry);
    return reply;
  };
  const auto it = sessions_.find(id);
  if (it != sessions_.end() && fault && fault->expire)
    it->second.expired = true;
  // Comes before the injected status, so an unknown or expired session answers 404 whatever other
  // fault was drawn.
  if (it == sessions_.end() || it->second.expired)
    return answer(error_reply(404, "The upload session was not found.", "notFound"));
  Session& session = it->second;
  // The session's file is complete: every question gets the file again.
  entry.held_before = session.file_id ? session.total : session.bytes.size();
  if (fault && fault->status)
    return answer(error_reply(*fault->status, "Injected failure.", "injected"));
  if (!range || range->total != session.total)
    return answer(error_reply(400, "Invalid Content-Range."));
  if (request.header("Authorization"))
    return answer(error_reply(400, "Session requests carry no credentials."));

  // A chunk for a finished session skips these checks and stores nothing; progress_reply() answers
  // it with the existing file, as a client that missed the last answer needs.
  if (range->first && !session.file_id) {
    const std::uint64_t first = *range->first;
    const std::uint64_t length = *range->last - first + 1;
    if (request.body.size() != length)
      return answer(error_reply(400, "The body does not match its Content-Range."));
    // A chunk may start at or before the end of the held bytes, never after it. This also keeps
    // the subtraction for the overlap from wrapping.
    if (first > session.bytes.size())
      return answer(error_reply(400, "The chunk leaves a gap."));
    // Only a chunk that ends at the total may have another length. The rule looks at the length,
    // not at the start, so a client can resume from an uneven offset.
    if (*range->last + 1 < session.total && length % kChunkGranularity != 0)
      return answer(error_reply(400, "A chunk but the last must be a multiple of 256 KiB."));
    std::string_view arrived = request.body;
    // The full body was checked against its range above; the fault then keeps only its first
    // bytes, as if the rest had not been stored.
    if (fault && fault->keep)
      arrived = arrived.substr(0, std::min(arrived.size(), *fault->keep));
    // With 524288 bytes held and a chunk for 262144-786431, the overlap is 262144 bytes. They must
    // equal what is held, and the other 262144 are appended, giving 786432. If a fault kept 300000
    // of the chunk, only 37856 would be new.
    const std::uint64_t overlap =
        std::min<std::uint64_t>(session.bytes.size() - first, arrived.size());
    if (session.bytes.compare(first, overlap, arrived.substr(0, overlap)) != 0)
      return answer(error_reply(400, "Bytes sent again differ from the first ones."));
    session.bytes.append(arrived.substr(overlap));
  } else if (range->first == std::nullopt && !request.body.empty()) {
    return answer(error_reply(400, "A status query has no body."));
  }
  Reply reply = progress_reply(session);
  // Replaces the true Range instead of adding a second one. It applies only while the upload is
  // unfinished; the answer that carries the file is left as it is.
  if (fault && fault->range && reply.status == 308) {
    std::erase_if(reply.headers, [](const net::Header& h) { return h.name == "Range"; });
    reply.headers.push_back({"Range", *fault->range});
  }
  // The bytes are already stored when the answer is lost, so a client has to ask for the status to
  // learn how far the session got.
  reply.hang_up = fault && fault->lose_answer;
  if (fault)
    reply.stall = fault->stall;
  return answer(std::move(reply));
}

}  // namespace vantoria::fake
