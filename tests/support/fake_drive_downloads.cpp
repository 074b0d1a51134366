/*
 * Serves file downloads on up to four hosts from one lookup of file bytes. The constructor
 * registers a handler for each host it is given. A request then runs through answer(), which finds
 * the id, checks the credentials or public access its route wants and hands an admitted file to
 * file_reply(), where a fault is drawn and the reply is built. Credentials, faults and the served
 * counter share mutex_, which is released before the lookup and before a fault chooser runs.
 */
#include "support/fake_drive_downloads.h"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace vantoria::fake {

namespace {

// Decodes a '%' only when two characters follow it and strtol consumes both: "a%2Fb" gives "a/b",
// while the end of "a%4" is copied unchanged. A '+' stays a plus, because the text is part of a
// path and not a query.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto hex = std::string(text.substr(i + 1, 2));
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Reads only the open-ended form. "bytes=100-" has 10 characters, so the 3 after the prefix are
// taken and give 100. A closed range such as "bytes=0-499" gives nullopt, and file_reply() then
// sends the whole file with 200.
std::optional<std::uint64_t> range_start(const RecordedRequest& request) {
  const auto range = request.header("Range");
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-"))
    return std::nullopt;
  return std::stoull(range->substr(6, range->size() - 7));
}

Reply html(std::string body) {
  return Reply::text(std::move(body), 200, "text/html; charset=utf-8");
}

}  // namespace

// The same size and seed give the same bytes again on one machine, so a test can rebuild what it
// expects. For 20 bytes, two rounds of the generator fill positions 0 to 15 and the last loop
// fills 16 to 19.
std::shared_ptr<const std::string> make_file_bytes(std::size_t size, std::uint32_t seed) {
  auto bytes = std::make_shared<std::string>(size, '\0');
  // A xorshift state of zero would stay zero. The 32-bit seed changes only the low half of this
  // constant, so the state starts nonzero whatever the seed.
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(bytes->data() + i, &state, 8);
  }
  for (; i < size; ++i)
    (*bytes)[i] = static_cast<char>(i * 31 + seed);
  return bytes;
}

FakeDriveDownloads::FakeDriveDownloads(DownloadHosts hosts, Lookup lookup)
    : lookup_(std::move(lookup)) {
  // A null host is skipped, so a test can attach just the routes it needs. The handlers keep
  // `this`, so this object must outlive the requests its servers handle.
  const auto add = [this](FakeServer* server, const std::string& pattern, Route route) {
    if (server)
      server->route("GET", pattern,
                    [this, route](const RecordedRequest& r) { return answer(route, r); });
  };
  add(hosts.api, "/drive/v3/files/[^/]+", Route::api_media);
  add(hosts.web_api, "/drive/v3/files/[^/]+", Route::web_api_media);
  add(hosts.web, "/uc", Route::download_page);
  add(hosts.content, "/download", Route::content);
}

// Both lambdas hold the drive by reference, so it must outlive this object. The tree is read again
// for each lookup, so items added or shared later are seen without registering anything.
FakeDriveDownloads::FakeDriveDownloads(FakeDrive& drive)
    : FakeDriveDownloads({&drive.api(), &drive.web_api(), &drive.web(), &drive.content()},
                         [&drive](std::string_view id) -> std::optional<DownloadableFile> {
                           const auto item = drive.item(id);
                           // A folder has no bytes to send, so it is treated like an unknown id.
                           if (!item || item->is_folder())
                             return std::nullopt;
                           return DownloadableFile{
                               std::make_shared<const std::string>(drive.file_bytes(id)),
                               item->shared_by_link, false};
                         }) {
  // Set after the delegated constructor has registered the routes; answer() reads it at request
  // time and falls back to a 400 while it is empty.
  metadata_ = [&drive](const RecordedRequest& request, bool cookie_host) {
    return drive.answer_metadata(request, cookie_host);
  };
}

// Holds one token at a time: a second call replaces the first. Until one is set, the API media
// route answers 401 to all requests.
void FakeDriveDownloads::accept_bearer(std::string access_token) {
  const std::scoped_lock lock(mutex_);
  bearer_ = std::move(access_token);
}

void FakeDriveDownloads::accept_cookies(std::string cookie_header) {
  const std::scoped_lock lock(mutex_);
  cookies_ = std::move(cookie_header);
}

void FakeDriveDownloads::fault_next(std::size_t count, DownloadFault fault) {
  const std::scoped_lock lock(mutex_);
  faults_.emplace_back(count, std::move(fault));
}

// Entries queued by fault_next() are kept, not consumed, while a chooser is set. Passing an empty
// function brings the queue back into use.
void FakeDriveDownloads::fault_each(
    std::function<std::optional<DownloadFault>(const RecordedRequest&)> choose) {
  const std::scoped_lock lock(mutex_);
  choose_ = std::move(choose);
}

std::size_t FakeDriveDownloads::served() const {
  const std::scoped_lock lock(mutex_);
  return served_;
}

// Runs once per reply built by file_reply(), so requests refused for credentials, an unknown id or
// a missing confirm token neither count as served nor use up a fault.
std::optional<DownloadFault> FakeDriveDownloads::next_fault(const RecordedRequest& request) {
  std::function<std::optional<DownloadFault>(const RecordedRequest&)> choose;
  {
    const std::scoped_lock lock(mutex_);
    ++served_;
    if (!choose_) {
      if (faults_.empty())
        return std::nullopt;
      DownloadFault fault = faults_.front().second;
      if (--faults_.front().first == 0)
        faults_.pop_front();
      return fault;
    }
    // The chooser is copied out and called without the lock, so it may call methods such as
    // served() or fault_next() without deadlock.
    choose = choose_;
  }
  return choose(request);
}

Reply FakeDriveDownloads::answer(Route route, const RecordedRequest& request) {
  std::string id;
  if (route == Route::api_media || route == Route::web_api_media) {
    if (request.query_param("alt") != "media" && metadata_)
      return metadata_(request, route == Route::web_api_media);
    if (request.query_param("alt") != "media")
      return Reply::json(R"({"error":{"code":400,"message":"not a media request"}})", 400);
    id = percent_decode(request.path.substr(std::string_view("/drive/v3/files/").size()));
  } else {
    id = request.query_param("id").value_or("");
    if (request.query_param("export") != "download")
      return Reply::text("bad export", 400);
  }
  std::optional<std::string> bearer;
  std::optional<std::string> cookies;
  {
    const std::scoped_lock lock(mutex_);
    bearer = bearer_;
    cookies = cookies_;
  }
  // The lookup runs on every route before the credentials are judged, but its result shows only
  // afterwards: an API request with a bad token gets 401 even when the id is unknown.
  const auto file = lookup_(id);
  // The whole Cookie header must match, including the order of its cookies. With no accepted
  // session this is false, even for a request without cookies.
  const bool has_cookie = cookies && request.header("Cookie") == *cookies;
  switch (route) {
    case Route::api_media: {
      if (!bearer || request.header("Authorization") != "Bearer " + *bearer)
        return Reply::json(R"({"error":{"code":401,"message":"Invalid Credentials"}})", 401);
      if (!file)
        return Reply::json(R"({"error":{"code":404,"message":"File not found"}})", 404);
      return file_reply(*file, request, true, false);
    }
    case Route::web_api_media: {
      // Only the scheme of the Authorization header is checked, not the hash after it. Origin
      // needs its own presence test, because two absent headers would compare equal and pass.
      const auto auth = request.header("Authorization");
      if (!has_cookie || !auth || !auth->starts_with("SAPISIDHASH ") ||
          request.header("X-Goog-AuthUser") != "0" || !request.header("Origin") ||
          request.header("Origin") != request.header("X-Origin"))
        return Reply::json(
            R"({"error":{"code":403,"message":"The caller does not have permission"}})", 403);
      if (!file)
        return Reply::json(R"({"error":{"code":404,"message":"File not found"}})", 404);
      return file_reply(*file, request, true, false);
    }
    case Route::download_page: {
      // Unknown and private files get the same answer, a sign-in page with status 200, so a client
      // can't tell a refusal from the file by status alone.
      if (!file || (!file->is_public && !has_cookie))
        return html("<html><body>Sign in to continue to Google Drive</body></html>");
      if (file->needs_confirm)
        return html(fmt::format(
            "<html><body>Google Drive can't scan this file for viruses.<a "
            "href=\"/download?id={}&amp;export=download&amp;confirm={}&amp;uuid=1\">Download "
            "anyway</a></body></html>",
            id, confirm_token()));
      return file_reply(*file, request, true, true);
    }
    case Route::content: {
      if (!file || (!file->is_public && !has_cookie))
        return html("<html><body>Sign in to continue to Google Drive</body></html>");
      // A missing parameter differs from both accepted values and so gets the error page, again
      // with status 200. Files that need no confirmation ignore the parameter.
      const auto confirm = request.query_param("confirm");
      if (file->needs_confirm && confirm != "t" && confirm != confirm_token())
        return html("<html><body>Wrong confirm token</body></html>");
      return file_reply(*file, request, true, true);
    }
  }
  return Reply::text("no route", 404);
}

Reply FakeDriveDownloads::file_reply(const DownloadableFile& file, const RecordedRequest& request,
                                     bool honour_range, bool attachment) {
  // At most one kind of replacement applies, in the order of the branches below: web page, error
  // status, other body, then the file itself with its range faults.
  const auto fault = next_fault(request).value_or(DownloadFault{});
  const std::string& bytes = *file.bytes;
  const std::uint64_t size = bytes.size();
  Reply reply;
  if (fault.web_page) {
    reply = html("<html><body>Quota exceeded for this file</body></html>");
  } else if (fault.error_status) {
    reply = Reply::json(
        fmt::format(R"({{"error":{{"code":{},"message":"Backend Error"}}}})", *fault.error_status),
        *fault.error_status);
  } else if (fault.other_body) {
    reply.status = 200;
    reply.headers.push_back({"Content-Type", fault.other_body->content_type});
    reply.body = fault.other_body->body;
  } else {
    const auto asked = honour_range && !fault.ignore_range ? range_start(request) : std::nullopt;
    const bool ranged = asked.has_value();
    const std::uint64_t from = asked.value_or(0);
    if (fault.unsatisfiable || (ranged && from >= size)) {
      reply.status = 416;
      reply.headers.push_back(
          {"Content-Range", fault.content_range.value_or(fmt::format("bytes */{}", size))});
    } else {
      reply.headers.push_back({"Content-Type", "application/octet-stream"});
      if (attachment)
        reply.headers.push_back({"Content-Disposition", "attachment; filename=\"file.bin\""});
      if (ranged) {
        reply.status = 206;
        // For 1000 bytes asked from 100 this is "bytes 100-999/1000" with 900 bytes of body. An
        // injected Content-Range changes only the header; the body still starts at the offset
        // asked for.
        reply.headers.push_back({"Content-Range", fault.content_range.value_or(fmt::format(
                                                      "bytes {}-{}/{}", from, size - 1, size))});
        reply.body = bytes.substr(from);
      } else {
        reply.status = 200;
        reply.body = bytes;
      }
    }
  }
  // The transport faults apply to whichever reply was chosen, so an error or web page can also be
  // stalled, trickled or cut short.
  reply.chunked = fault.no_content_length;
  reply.ends_at_close = fault.ends_at_close;
  reply.drop_after = fault.drop_after;
  reply.hold_after = fault.hold_after;
  reply.stall = fault.stall;
  reply.stall_until_released = fault.stall_until_released;
  reply.trickle_bytes = fault.trickle_bytes;
  reply.trickle_pause = fault.trickle_pause;
  return reply;
}

}  // namespace vantoria::fake
