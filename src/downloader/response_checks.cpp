/*
 * Turns the status and headers of a download answer into a ResponseCheck: write from an offset,
 * stop as complete, start again, or fail. check_download_response judges the answer to a first or
 * resumed request. check_end_confirmation judges the answer to the request made after a body
 * without an announced end, and passes a 206, or a 200 it has accepted, on to
 * check_download_response. Both read headers through readable_header, so a value with unreadable
 * bytes counts as one that was not sent. find_confirm_token is separate and works on the text of a
 * page.
 */
#include "downloader/response_checks.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include <fmt/format.h>

#include "net/http_status.h"
#include "platform/ascii_text.h"

namespace vantoria {

namespace {

// Download texts name 306 by its retired phrase, which the shared table leaves out.
std::string download_status_text(long status) {
  return status == 306 ? std::string("306 Switch Proxy") : net::status_with_reason(status);
}

bool is_readable(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E))
      return false;
  }
  return true;
}

// Letters and digits in the Unicode sense, judged by the C library's UTF-8 character tables.
bool is_unicode_alnum(char32_t c) {
  // Created once, on first use, and kept for the life of the process. Where the C library lacks
  // this locale the handle is null, and no character beyond ASCII counts as a letter or digit.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return utf8 != static_cast<locale_t>(nullptr) && iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

// Decodes one UTF-8 character at `at`; its length, or 0 for an invalid sequence.
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  // The top bits of the first byte give the length: 110 means two bytes, 1110 three, 11110 four. A
  // continuation byte (10) cannot begin a character and gives 0.
  std::size_t length = b0 < 0x80           ? 1
                       : (b0 >> 5) == 0x6  ? 2
                       : (b0 >> 4) == 0xE  ? 3
                       : (b0 >> 3) == 0x1E ? 4
                                           : 0;
  if (length == 0 || at + length > text.size())
    return 0;
  // The mask drops the length bits of the first byte. For C3 A9 the length is 2 and the mask 0x1F,
  // which leaves 3; adding the six bits 0x29 gives 0xE9, "é".
  char32_t c = length == 1 ? b0 : b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80)
      return 0;
    c = (c << 6) | (b & 0x3F);
  }
  out = c;
  return length;
}

// The file was changed since the partial file began: its bytes belong to another version.
bool is_another_version(std::uint64_t total, std::uint64_t known_total) {
  // With a known size of 0 there is nothing to compare with, so no total counts as another
  // version.
  return known_total > 0 && total != known_total;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes "))
    return std::nullopt;
  value.remove_prefix(6);
  const auto slash = value.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  const auto range = value.substr(0, slash);
  const auto dash = range.find('-');
  if (dash == std::string_view::npos || dash == 0)
    return std::nullopt;
  const auto start = parse_decimal_u64(range.substr(0, dash));
  const auto end = parse_decimal_u64(range.substr(dash + 1));
  const auto total = parse_decimal_u64(value.substr(slash + 1));
  // The end is the last byte's position, not a count: "bytes 0-99/100" passes and "bytes
  // 0-100/100" does not. A total that is no number, such as "*", is refused too.
  if (!start || !end || !total || *start > *end || *end >= *total)
    return std::nullopt;
  return ContentRange{*start, *end, *total};
}

std::optional<std::string_view> strip_unsatisfied_range_prefix(
    std::optional<std::string_view> value) {
  if (!value || value->size() < 8 || !value->starts_with("bytes */"))
    return std::nullopt;
  return value->substr(8);
}

std::string invalid_download_range_error() {
  return "Google Drive returned an invalid download range";
}

std::optional<std::string_view> readable_header(const net::ResponseHead& head,
                                                std::string_view name) {
  auto value = head.header(name);
  if (!value || !is_readable(*value))
    return std::nullopt;
  return value;
}

bool content_type_mentions_html(const net::ResponseHead& head) {
  const auto type = readable_header(head, "Content-Type");
  return type && type->find("text/html") != std::string_view::npos;
}

// A "confirm=" in the text is tried first, then a form field of that name. Only the first
// occurrence of each is looked at, and an empty token there counts as none.
std::optional<std::string> find_confirm_token(std::string_view page) {
  if (const auto at = page.find("confirm="); at != std::string_view::npos) {
    // "confirm=ab_1&id=2" gives "ab_1": the token ends before the first character that is not a
    // letter, digit, "_" or "-", or at an invalid byte.
    const std::size_t begin = at + 8;
    std::size_t end = begin;
    while (end < page.size()) {
      char32_t c = 0;
      const std::size_t length = decode_utf8(page, end, c);
      if (length == 0 || !(c == '_' || c == '-' || is_unicode_alnum(c)))
        break;
      end += length;
    }
    if (end > begin)
      return std::string(page.substr(begin, end - begin));
  }
  if (const auto at = page.find("name=\"confirm\""); at != std::string_view::npos) {
    // The field's value must open and close within these 120 bytes; one whose closing quote lies
    // beyond them is not taken.
    std::size_t length = std::min<std::size_t>(120, page.size() - at);
    // The window never ends inside a character.
    while (length > 0 && at + length < page.size() &&
           (static_cast<unsigned char>(page[at + length]) & 0xC0) == 0x80)
      --length;
    const auto window = page.substr(at, length);
    const auto value = window.find("value=\"");
    if (value != std::string_view::npos) {
      const auto begin = value + 7;
      const auto close = window.find('"', begin);
      if (close != std::string_view::npos && close > begin)
        return std::string(window.substr(begin, close - begin));
    }
  }
  return std::nullopt;
}

ResponseCheck check_download_response(const net::ResponseHead& head, std::uint64_t resume_offset,
                                      std::uint64_t known_total) {
  const long status = head.status;
  // This comes before the tests by status so that a page sent with a 200 or 206 is not written as
  // the file. A Content-Disposition lets a download that really is HTML through.
  if (status >= 200 && status <= 299 && !readable_header(head, "Content-Disposition")) {
    const auto type = readable_header(head, "Content-Type");
    if (type && type->starts_with("text/html"))
      return CheckFailed{
          "Google Drive returned a web page instead of the file. Check access and retry."};
  }
  // A 200 carries the file from its first byte even when a range was asked for, so writing starts
  // at 0 whatever resume_offset is.
  if (status == 200) {
    std::optional<std::uint64_t> expected;
    if (const auto length = readable_header(head, "Content-Length"))
      expected = parse_decimal_u64(*length);
    if (expected)
      return StartAt{0, expected};
    const auto coding = readable_header(head, "Transfer-Encoding");
    // Only the last coding decides: "gzip, chunked" marks its own end, while a missing header
    // leaves the end to the closing connection.
    return StartAt{0, std::nullopt, known_total,
                   !coding || !ascii_lower(*coding).ends_with("chunked")};
  }
  if (status == 206) {
    const auto value = readable_header(head, "Content-Range");
    const auto range = value ? parse_content_range(*value) : std::nullopt;
    // A range that starts elsewhere would put its bytes at the wrong place in the partial file.
    if (!range || range->start != resume_offset)
      return CheckFailed{invalid_download_range_error()};
    // The range must reach the last byte: resuming at 400 of 1000, only 400-999 passes. The total
    // is at least 1 here, as parse_content_range requires the end to be below it.
    if (range->end != range->total - 1)
      return CheckFailed{"Google Drive returned an incomplete download range"};
    // From offset 0 no old bytes are kept, so a changed size is simply taken over as the expected
    // one.
    if (resume_offset > 0 && is_another_version(range->total, known_total))
      return StartAgain{range->total};
    return StartAt{resume_offset, range->total};
  }
  if (status == 416 && resume_offset > 0) {
    const auto rest = strip_unsatisfied_range_prefix(readable_header(head, "Content-Range"));
    // With 400 bytes held and no known size, a named size of 300 starts again, 400 is complete,
    // and 900 fails below with the status. The version test comes first: if the task knows 900, a
    // named 400 starts again although it equals the bytes held.
    const auto size = rest ? parse_decimal_u64(*rest) : std::nullopt;
    // Longer than the file, the partial file cannot be a prefix of it.
    if (size && (*size < resume_offset || is_another_version(*size, known_total)))
      return StartAgain{*size};
    if (size && *size == resume_offset)
      return AlreadyComplete{};
  }
  return CheckFailed{
      fmt::format("Google Drive returned download status {}", download_status_text(status))};
}

namespace {

bool is_json_type(std::string_view type) {
  // Parameters are cut off first, so only the media type itself is searched, in lower case.
  const auto media = ascii_lower(type.substr(0, type.find(';')));
  return media.find("/json") != std::string::npos || media.find("+json") != std::string::npos;
}

// What a 200 to the confirmation is, when it cannot be the whole file: nullopt when it may be.
std::optional<std::string> not_the_whole_file(const net::ResponseHead& head,
                                              const ReceivedBody& received) {
  const auto type = readable_header(head, "Content-Type");
  // The whole header values are compared, parameters included. A page type is no objection when
  // the received body had the very same one, since the file itself may be HTML or JSON.
  const bool same_type = type && received.type && *type == *received.type;
  if (type && !same_type && (type->starts_with("text/html") || is_json_type(*type)))
    return is_json_type(*type) ? "a JSON page" : "an HTML page";
  const auto length = readable_header(head, "Content-Length");
  const auto size = length ? parse_decimal_u64(*length) : std::nullopt;
  // Without its length it could only replace them before its end is known, as a cut one would.
  if (!size)
    return "the whole file again, without its length";
  if (*size == 0)
    return "an empty answer";
  if (*size < received.size)
    return fmt::format("{} bytes, fewer than those", *size);
  // With a known size of 500 and 400 bytes received, only a length of 500 passes. With 600
  // received the known size is already outgrown and is not compared, so 700 passes.
  if (received.known_total > 0 && received.known_total >= received.size &&
      *size != received.known_total)
    return fmt::format("{} bytes, not the file's size of {}", *size, received.known_total);
  return std::nullopt;
}

}  // namespace

ResponseCheck check_end_confirmation(const net::ResponseHead& head, const ReceivedBody& received,
                                     bool may_restart) {
  const auto unconfirmed = [&] {
    return CheckFailed{fmt::format("Incomplete download: received {} bytes", received.size)};
  };
  if (head.status == 416) {
    const auto rest = strip_unsatisfied_range_prefix(readable_header(head, "Content-Range"));
    const auto size = rest ? parse_decimal_u64(*rest) : std::nullopt;
    if (size && *size == received.size)
      return AlreadyComplete{};
    // Without a readable size a 416 matches no branch before the last call, which fails it with
    // its status.
    if (size)
      return may_restart ? ResponseCheck{StartAgain{*size}} : unconfirmed();
  }
  // The bytes received are the file as it is now: a range from their end continues it, whatever
  // size the task knew before.
  if (head.status == 206)
    return check_download_response(head, received.size, 0);
  if (head.status == 200 && !may_restart)
    return unconfirmed();
  // Once this block is passed the answer has a readable length, so the last call can start at 0
  // with an expected size. Its web-page test still applies, and any status not handled here fails
  // there.
  if (head.status == 200) {
    if (auto what = not_the_whole_file(head, received))
      return CheckFailed{fmt::format(
          "The end of the download could not be confirmed: the request for what follows its {} "
          "bytes was answered with {}; the bytes received are kept",
          received.size, *what)};
  }
  // A 200 is the whole file again, at least as long as what was received.
  return check_download_response(head, received.size, received.size);
}

}  // namespace vantoria
