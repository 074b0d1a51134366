/*
 * Gets the download response for a file by sending a chain of requests chosen by the kind of
 * credentials. Each request goes through `attempt`, where a callback judges the answer from its
 * head: a download response is streamed to the caller's handler and ends the chain, another answer
 * is passed over and the next request follows. The result carries the request to use when the same
 * source is asked again from another offset, which `request_again` does without running the chain.
 */
#include "downloader/download_requests.h"

#include <fmt/format.h>

#include "auth/request_credentials.h"
#include "downloader/response_checks.h"
#include "net/url_encoding.h"

namespace vantoria {

namespace {

// A download page larger than this is no confirm page; the rest is not kept.
constexpr std::size_t kMaxPageBytes = 2 * 1024 * 1024;

enum class Use {
  download,  // the download response
  page,      // read as text and passed over
  drop,      // passed over unread
};

struct Attempt {
  // `reached` says only that the head was taken as the download; `error` may still be set when the
  // body broke off later. `not_sent` means that no head arrived.
  enum class End { reached, passed_over, cancelled, not_sent };
  End end = End::not_sent;
  std::optional<net::Error> error;
  net::ResponseHead head;
  std::string page;
  net::Request sent;  // of the download response, to ask its source again
};

// Sends one request of the chain; `decide` tells from the head what its answer is.
template <class Decide>
Attempt attempt(net::HttpClient& http, net::Request request, const ChainInput& input,
                const net::StreamHandler& download, Decide decide) {
  request.cancel = input.cancel;
  Attempt out;
  Use use = Use::drop;
  net::StreamHandler handler{
      .on_head =
          [&](const net::ResponseHead& head) {
            use = decide(head);
            out.head = head;
            if (use == Use::download) {
              out.end = Attempt::End::reached;
              return download.on_head(head);
            }
            // Set before the body is read, so a failure later in this answer still counts as
            // passed over. Returning false for `drop` stops the answer before its body.
            out.end = Attempt::End::passed_over;
            return use == Use::page;
          },
      .on_body =
          [&](std::span<const char> piece) {
            if (use == Use::download)
              return download.on_body(piece);
            // The inner min keeps the subtraction from wrapping below zero. Past the limit the
            // pieces are discarded but the reading goes on: with 10 bytes of room, a piece of 4096
            // adds 10.
            const std::size_t room = kMaxPageBytes - std::min(kMaxPageBytes, out.page.size());
            out.page.append(piece.data(), std::min(room, piece.size()));
            return true;
          },
  };
  auto result = http.stream(request, handler);
  // The request is moved out only after the stream call is done with it, with the headers it was
  // sent with.
  if (out.end == Attempt::End::reached)
    out.sent = std::move(request);
  if (result) {
    if (out.end == Attempt::End::not_sent)
      out.end = Attempt::End::passed_over;
    return out;
  }
  out.error = result.error();
  // Must come before the cancel check: a cancel in the middle of the download's body stays
  // `reached` with its error, while a cancel during a passed-over answer ends the chain.
  if (out.end == Attempt::End::reached)
    return out;
  if (result.error().kind == net::ErrorKind::cancelled) {
    out.end = Attempt::End::cancelled;
  } else if (out.end == Attempt::End::passed_over) {
    // A page whose read failed counts as an empty page; an answer stopped by us is just dropped.
    if (use == Use::page && result.error().kind != net::ErrorKind::stopped)
      out.page.clear();
  } else {
    out.end = Attempt::End::not_sent;
  }
  return out;
}

// Offset 0 sends no Range at all, so a fresh download is a plain request; offset 1000 gives
// "bytes=1000-", open to the end of the file.
std::optional<std::string> range_value(std::uint64_t offset) {
  if (offset == 0)
    return std::nullopt;
  return fmt::format("bytes={}-", offset);
}

net::Request get(std::string url, std::uint64_t offset, bool with_range) {
  net::Request request;
  request.url = std::move(url);
  if (with_range) {
    if (auto range = range_value(offset))
      request.headers.push_back({"Range", *range});
  }
  return request;
}

// Null credentials leave out the cookies but keep the browser's User-Agent.
void add_browser_headers(net::Request& request, const GoogleTokens* credentials) {
  request.headers.push_back({"User-Agent", std::string(kBrowserUserAgent)});
  if (credentials && credentials->cookies)
    request.headers.push_back({"Cookie", *credentials->cookies});
}

// Cookies go with a repeated request only when its address is one of Google's own hosts.
bool is_google_origin(const std::string& url, const net::Endpoints& endpoints) {
  const std::string origin = net::url_origin(url);
  if (origin.empty())
    return false;
  // Whole origins are compared, so an address that merely begins like one of the bases does not
  // match.
  for (const auto* base : {&endpoints.drive_web, &endpoints.drive_content, &endpoints.drive_web_api,
                           &endpoints.google_api}) {
    if (net::url_origin(*base) == origin)
      return true;
  }
  return false;
}

ChainResult reached(const Attempt& a) {
  return ChainResult{ChainResult::End::reached, a.error, {}, a.sent};
}
ChainResult cancelled() {
  return ChainResult{ChainResult::End::cancelled, std::nullopt, {}, std::nullopt};
}
// An attempt can fail without an error of its own, when the stream ended well but gave no head;
// the text then says "no answer".
ChainResult failed(std::string_view what, const Attempt& a) {
  return ChainResult{ChainResult::End::failed, std::nullopt,
                     fmt::format("{}: {}", what, a.error ? a.error->message : "no answer"),
                     std::nullopt};
}

// The file at the final address of an answer, with Range; cookies only to Google's own hosts.
net::Request file_request_at(const std::string& url, const ChainInput& in) {
  auto request = get(url, in.resume_offset, true);
  add_browser_headers(request, is_google_origin(url, *in.endpoints) ? in.credentials : nullptr);
  return request;
}

// The chain ends with this attempt: its answer, a cancel, or the failure `what`.
ChainResult last_attempt(const Attempt& a, std::string_view what) {
  if (a.end == Attempt::End::reached)
    return reached(a);
  if (a.end == Attempt::End::cancelled)
    return cancelled();
  return failed(what, a);
}

// Sends no credentials. Whatever status comes back is handed to the download handler, so that
// handler has to judge error answers and HTML pages itself.
ChainResult public_fallback(net::HttpClient& http, const ChainInput& in,
                            const net::StreamHandler& download) {
  auto request = get(fmt::format("{}/download?id={}&export=download&confirm=t",
                                 in.endpoints->drive_content, net::percent_encode(in.file_id)),
                     in.resume_offset, true);
  add_browser_headers(request, nullptr);
  const auto a = attempt(http, std::move(request), in, download,
                         [](const net::ResponseHead&) { return Use::download; });
  return last_attempt(a, "Download request error");
}

ChainResult oauth_chain(net::HttpClient& http, const ChainInput& in,
                        const net::StreamHandler& download) {
  auto request = get(fmt::format("{}/drive/v3/files/{}?alt=media&supportsAllDrives=true",
                                 in.endpoints->google_api, net::percent_encode(in.file_id)),
                     in.resume_offset, true);
  request = apply_drive_auth(std::move(request), in.credentials, *in.endpoints);
  const auto a = attempt(http, std::move(request), in, download, [](const net::ResponseHead& h) {
    // 416 is taken as the answer because it speaks about the requested range, such as an offset at
    // the end of the file, and another source would not change that. A 403 or 404 is dropped and
    // leads to the public address.
    return (h.status >= 200 && h.status <= 299) || h.status == 416 ? Use::download : Use::drop;
  });
  if (a.end == Attempt::End::reached)
    return reached(a);
  if (a.end == Attempt::End::cancelled)
    return cancelled();
  // Reached both after a refused answer and after a request that got none; the error of the first
  // attempt is not kept.
  return public_fallback(http, in, download);
}

// Tries the API address first, then the web page. What the page request brings decides the last
// step: an HTML page leads to a confirmed request, a file that cannot be used from this offset
// leads to a ranged request at its final address.
ChainResult cookie_chain(net::HttpClient& http, const ChainInput& in,
                         const net::StreamHandler& download) {
  const std::string id = net::percent_encode(in.file_id);
  {
    auto request =
        get(fmt::format("{}/drive/v3/files/{}?alt=media", in.endpoints->drive_web_api, id),
            in.resume_offset, true);
    request = apply_drive_auth(std::move(request), in.credentials, *in.endpoints);
    const auto a = attempt(http, std::move(request), in, download, [](const net::ResponseHead& h) {
      // Narrower than the OAuth chain's test: here another 2xx, such as 204, is dropped and the
      // web page is tried.
      return h.status == 200 || h.status == 206 || h.status == 416 ? Use::download : Use::drop;
    });
    if (a.end == Attempt::End::reached)
      return reached(a);
    if (a.end == Attempt::End::cancelled)
      return cancelled();
  }

  // Sent without Range even when resuming, since the answer may be an HTML page that has to be
  // read from its start.
  auto page_request =
      get(fmt::format("{}/uc?id={}&export=download", in.endpoints->drive_web, id), 0, false);
  add_browser_headers(page_request, in.credentials);
  const std::uint64_t offset = in.resume_offset;
  const auto page =
      attempt(http, std::move(page_request), in, download, [offset](const net::ResponseHead& h) {
        // Tested before the status, so an HTML page that comes with an error status is also
        // searched for a token.
        if (content_type_mentions_html(h))
          return Use::page;
        // When resuming, a 200 would carry the file from byte 0 and not from the offset, so only
        // 206 is taken. From offset 0 any answer that is not HTML is the download.
        return offset == 0 || h.status == 206 ? Use::download : Use::drop;
      });
  if (page.end == Attempt::End::reached) {
    // Asked without Range, the page is no request to ask again from an offset.
    auto out = reached(page);
    out.repeat = file_request_at(page.head.final_url, in);
    return out;
  }
  if (page.end == Attempt::End::cancelled)
    return cancelled();
  if (page.end == Attempt::End::not_sent)
    return failed("Web download request failed", page);

  // Both a page and a dropped file end as passed over, so the head is tested again to tell them
  // apart.
  if (content_type_mentions_html(page.head)) {
    const auto token = find_confirm_token(page.page);
    auto request =
        get(fmt::format("{}/download?id={}&export=download&confirm={}", in.endpoints->drive_content,
                        id, token ? net::percent_encode(*token) : std::string("t")),
            in.resume_offset, true);
    add_browser_headers(request, in.credentials);
    const auto a = attempt(http, std::move(request), in, download,
                           [](const net::ResponseHead&) { return Use::download; });
    return last_attempt(a, "Direct stream request failed");
  }

  // The page was the file itself but ignored the missing Range: ask its final address again.
  const auto a = attempt(http, file_request_at(page.head.final_url, in), in, download,
                         [](const net::ResponseHead&) { return Use::download; });
  return last_attempt(a, "Resumed web download failed");
}

}  // namespace

// A cookie session wins over an access token, and an empty access token counts as no credentials.
CredentialKind credential_kind(const std::optional<GoogleTokens>& credentials) {
  if (!credentials)
    return CredentialKind::none;
  if (credentials->is_cookie_session())
    return CredentialKind::cookie_session;
  if (!credentials->access_token.empty())
    return CredentialKind::oauth;
  return CredentialKind::none;
}

ChainResult run_request_chain(net::HttpClient& http, const ChainInput& input,
                              const net::StreamHandler& download) {
  // The copy serves only to choose the chain; the chains read through `input.credentials`, which
  // must stay valid until this returns.
  std::optional<GoogleTokens> copy;
  if (input.credentials)
    copy = *input.credentials;
  switch (credential_kind(copy)) {
    case CredentialKind::cookie_session:
      return cookie_chain(http, input, download);
    case CredentialKind::oauth:
      return oauth_chain(http, input, download);
    case CredentialKind::none:
      break;
  }
  return public_fallback(http, input, download);
}

ChainResult request_again(net::HttpClient& http, const net::Request& repeat, std::uint64_t offset,
                          const CancelFlag& cancel, const net::StreamHandler& download) {
  net::Request request = repeat;
  // Any earlier Range goes first, so that exactly one is sent; the name is compared by exact case,
  // as `get` writes it. The other headers, cookies included, are sent again unchanged.
  std::erase_if(request.headers, [](const net::Header& h) { return h.name == "Range"; });
  // Unlike the first request, offset 0 is sent too, as "bytes=0-".
  request.headers.push_back({"Range", fmt::format("bytes={}-", offset)});
  ChainInput input;
  // `attempt` reads nothing but the cancel flag from its input, so the other fields can stay at
  // their defaults.
  input.cancel = cancel;
  const auto a = attempt(http, std::move(request), input, download,
                         [](const net::ResponseHead&) { return Use::download; });
  return last_attempt(a, "Download request error");
}

}  // namespace vantoria
