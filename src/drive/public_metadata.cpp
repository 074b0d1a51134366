/*
 * Identifies a shared item by trying it first as a folder and then as a file. The folder page
 * counts when it carries one of two script data markers; otherwise a ranged download request is
 * sent and stopped at its head. The probe functions then derive name, size and type from that head
 * alone, each with its own fallback for a header that is missing or unusable. Both requests use
 * the same percent-encoded ID.
 */
#include "drive/public_metadata.h"

#include <fmt/format.h>

#include "drive/drive_http.h"
#include "drive/drive_query.h"
#include "drive/public_pages.h"
#include "net/url_encoding.h"
#include "platform/ascii_text.h"
#include "platform/utf8_text.h"

namespace vantoria {

namespace {

// A single character outside the range 32 to 126, other than a tab, discards the whole value, so
// callers treat it like a missing header.
std::optional<std::string_view> usable_header(const net::ResponseHead& head,
                                              std::string_view name) {
  const auto value = head.header(name);
  if (!value)
    return std::nullopt;
  for (const char ch : *value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126))
      return std::nullopt;
  }
  return value;
}

// The value of a parameter up to the next ";" (or the end), trimmed.
std::string_view parameter_after(std::string_view value, std::size_t start) {
  std::string_view rest = value.substr(start);
  return trim_unicode_space(rest.substr(0, rest.find(';')));
}

// What the URL Standard's form parser makes of the text: the names of its pairs, joined.
std::string form_names_joined(std::string_view text) {
  // Empty pieces are skipped and whatever follows "=" in a piece is dropped: "a=b&c" gives "ac". A
  // name without "&" or "=" is one piece and comes out simply decoded. Decoding can yield
  // arbitrary bytes, hence the UTF-8 repair at the end.
  std::string out;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty())
      continue;
    out += net::form_decode(piece.substr(0, piece.find('=')));
  }
  return to_valid_utf8(out);
}

}  // namespace

std::string probe_file_name(const net::ResponseHead& head, std::string_view id) {
  const std::string_view value = usable_header(head, "Content-Disposition").value_or("");
  // The extended form is preferred, and 10 is the length of "filename*=". From
  // "filename*=UTF-8''a%20b.txt" the part after the two quotes is decoded to "a b.txt". Without
  // the quotes, or with an empty result, the plain form is tried.
  if (const auto at = value.find("filename*="); at != std::string_view::npos) {
    const std::string_view parameter = parameter_after(value, at + 10);
    if (const auto quotes = parameter.find("''"); quotes != std::string_view::npos) {
      std::string name = form_names_joined(parameter.substr(quotes + 2));
      if (!name.empty())
        return name;
    }
  }
  // This search cannot hit the extended form, where a "*" stands before the "=".
  if (const auto plain = value.find("filename="); plain != std::string_view::npos) {
    std::string_view name = parameter_after(value, plain + 9);
    while (name.starts_with('"'))
      name.remove_prefix(1);
    while (name.ends_with('"'))
      name.remove_suffix(1);
    if (!name.empty())
      return std::string(name);
  }
  // Reached when neither form gives a name, so the result is never empty.
  return fmt::format("file_{}", id);
}

std::optional<std::string> probe_size(const net::ResponseHead& head) {
  std::optional<std::uint64_t> size;
  // Content-Range goes first because in a one-byte partial answer Content-Length counts only that
  // byte: "bytes 0-0/12345" gives 12345. A server that ignores the range sends the full length in
  // Content-Length instead.
  if (const auto range = usable_header(head, "Content-Range")) {
    if (const auto slash = range->find('/'); slash != std::string_view::npos) {
      std::string_view total = range->substr(slash + 1);
      size = parse_decimal_u64(total.substr(0, total.find('/')));
    }
  }
  if (!size) {
    if (const auto length = usable_header(head, "Content-Length"))
      size = parse_decimal_u64(*length);
  }
  if (!size)
    return std::nullopt;
  return std::to_string(*size);
}

// The value is kept whole, including parameters such as a charset.
std::string probe_mime_type(const net::ResponseHead& head) {
  return std::string(usable_header(head, "Content-Type").value_or("application/octet-stream"));
}

bool is_web_page(const net::ResponseHead& head) {
  // Asks for the raw header, so a disposition with unusual characters still marks an attachment.
  if (head.header("Content-Disposition"))
    return false;
  const auto type = head.header("Content-Type");
  return type && type->starts_with("text/html");
}

std::optional<DriveFileMetadata> fetch_public_metadata(AppState& state, std::string_view id) {
  const std::string encoded = net::percent_encode(id);
  {
    auto answer = state.http->send(
        public_page_request(state.endpoints.drive_web + "/drive/folders/" + encoded));
    if (answer && is_success_status(answer->status)) {
      const std::string page = body_text(*answer);
      // A page with neither marker proves no folder, even with a successful status, and the probe
      // below decides.
      if (page.find("_DRIVE_ivd") != std::string::npos ||
          page.find("AF_initDataCallback") != std::string::npos) {
        return DriveFileMetadata{.id = std::string(id),
                                 .name = public_folder_title(page),
                                 .mime_type = std::string(kDriveFolderMimeType)};
      }
    }
  }

  net::Request probe = public_page_request(
      state.endpoints.drive_content + "/download?id=" + encoded + "&export=download&confirm=t");
  probe.headers.push_back({"Range", "bytes=0-0"});
  // Only the head matters: the transfer stops before any of the body is read.
  std::optional<net::ResponseHead> head;
  (void)state.http->stream(probe, {.on_head =
                                       [&head](const net::ResponseHead& h) {
                                         // Copied, because the head is needed after the transfer
                                         // has ended.
                                         head = h;
                                         // Stopping here is deliberate, so the result of stream()
                                         // says nothing useful and is ignored; an empty `head`
                                         // shows that no answer came.
                                         return false;
                                       },
                                   .on_body = [](std::span<const char>) { return false; }});
  if (!head || !is_success_status(head->status) || is_web_page(*head))
    return std::nullopt;
  return DriveFileMetadata{.id = std::string(id),
                           .name = probe_file_name(*head, id),
                           .size = probe_size(*head),
                           .mime_type = probe_mime_type(*head)};
}

}  // namespace vantoria
