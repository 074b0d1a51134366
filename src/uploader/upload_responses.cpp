#include "uploader/upload_responses.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "net/http_status.h"

namespace vantoria {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// "bytes=0-E" -> E + 1, when that is below the file size.
std::optional<std::uint64_t> next_offset_of_range(std::string_view range, std::uint64_t file_size) {
  constexpr std::string_view kPrefix = "bytes=0-";
  if (!is_visible_header_text(range) || !range.starts_with(kPrefix))
    return std::nullopt;
  std::string_view digits = range.substr(kPrefix.size());
  if (digits.starts_with('+'))
    digits.remove_prefix(1);
  if (digits.empty())
    return std::nullopt;
  std::uint64_t last = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (last > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::nullopt;
    last = last * 10 + digit;
  }
  if (last == std::numeric_limits<std::uint64_t>::max() || last + 1 >= file_size)
    return std::nullopt;
  return last + 1;
}

}  // namespace

bool is_visible_header_text(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

std::uint64_t chunk_size_for(std::uint64_t file_size) {
  if (file_size <= 32 * kMiB)
    return 8 * kMiB;
  if (file_size <= 128 * kMiB)
    return 16 * kMiB;
  if (file_size <= 512 * kMiB)
    return 32 * kMiB;
  return 64 * kMiB;
}

std::string upload_status_error(long status) {
  return fmt::format("Google Drive returned upload status {}", net::status_with_reason(status));
}

std::expected<UploadResponseKind, std::string> classify_upload_response(
    long status, const std::vector<net::Header>& headers, std::uint64_t file_size) {
  using Kind = UploadResponseKind::Kind;
  if (status == 200 || status == 201)
    return UploadResponseKind{Kind::complete, 0};
  if (status == 308) {
    const auto range = net::find_header(headers, "Range");
    if (!range)
      return UploadResponseKind{Kind::incomplete, 0};
    if (const auto next = next_offset_of_range(*range, file_size))
      return UploadResponseKind{Kind::incomplete, *next};
    return std::unexpected("Google Drive returned an invalid upload range");
  }
  if (status == 404 || status == 410)
    return UploadResponseKind{Kind::expired, 0};
  return std::unexpected(upload_status_error(status));
}

std::string no_progress_error(const std::optional<std::string>& last_failure) {
  return last_failure.value_or("Google Drive did not acknowledge upload progress");
}

}  // namespace vantoria
