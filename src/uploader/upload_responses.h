#pragma once
// The fixed rules of a resumable session: the chunk size for a file size, and what an answer of
// the session means (complete, the next offset to send, or a session Drive has forgotten).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"

namespace vantoria {

// 8, 16, 32 or 64 MiB: larger files take larger chunks so that the number of requests stays small.
[[nodiscard]] std::uint64_t chunk_size_for(std::uint64_t file_size);

struct UploadResponseKind {
  enum class Kind { complete, incomplete, expired };
  Kind kind = Kind::complete;
  std::uint64_t next_offset = 0;  // incomplete only

  bool operator==(const UploadResponseKind&) const = default;
};

[[nodiscard]] std::expected<UploadResponseKind, std::string> classify_upload_response(
    long status, const std::vector<net::Header>& headers, std::uint64_t file_size);

// The last failure's text, or the text for a session that kept answering without progress.
[[nodiscard]] std::string no_progress_error(const std::optional<std::string>& last_failure);

// Visible ASCII and tab only: what a header value must hold to be taken as text.
[[nodiscard]] bool is_visible_header_text(std::string_view text);

// "Google Drive returned upload status 503 Service Unavailable".
[[nodiscard]] std::string upload_status_error(long status);

}  // namespace vantoria
