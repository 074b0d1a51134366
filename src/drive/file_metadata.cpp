/*
 * Fetches the metadata of one Drive item by ID. The API is asked first; on a 401, 403 or 404 the
 * public pages get a try, and only if they find nothing does the fixed code for that status become
 * the error. Any other refusal is reported with its status and body, without the public lookup.
 */
#include "drive/file_metadata.h"

#include <fmt/format.h>

#include "auth/request_credentials.h"
#include "drive/drive_http.h"
#include "drive/drive_records_json.h"
#include "drive/public_metadata.h"
#include "net/http_status.h"
#include "net/url_encoding.h"

namespace vantoria {

std::optional<std::string_view> refusal_code(long status) {
  switch (status) {
    case 401:
      return kUnauthorizedCode;
    case 403:
      return kAccessDeniedCode;
    case 404:
      return kNotFoundCode;
    default:
      return std::nullopt;
  }
}

std::expected<DriveFileMetadata, std::string> fetch_file_metadata(AppState& state,
                                                                  std::string_view id,
                                                                  const GoogleTokens* tokens) {
  net::Request request;
  // Without `supportsAllDrives` the API answers 404 for items that live in a shared drive.
  request.url = drive_files_endpoint(state.endpoints, tokens) + "/" + net::percent_encode(id) +
                "?fields=id,name,size,mimeType,md5Checksum&supportsAllDrives=true";
  request = apply_drive_auth(std::move(request), tokens, state.endpoints);
  auto answer = state.http->send(request);
  if (!answer) {
    return std::unexpected(fmt::format("Failed to request file metadata: {}",
                                       describe_send_failure(request.url, answer.error())));
  }
  if (is_success_status(answer->status)) {
    auto document = parse_json_strict(answer->body);
    // Invalid JSON and a record without `id` or `name` give the same message; the detailed reason
    // is dropped.
    auto metadata =
        document ? read_drive_file_metadata(*document)
                 : std::expected<DriveFileMetadata, std::string>(std::unexpect, document.error());
    if (!metadata)
      return std::unexpected(fmt::format("Failed to parse file metadata: {}", kUndecodableBody));
    return std::move(*metadata);
  }
  // refusal_code decides two things at once: whether the public pages are tried, and which code is
  // returned if they fail. A 404 tries them and may end as kNotFoundCode; a 500 skips this block.
  if (const auto code = refusal_code(answer->status)) {
    if (auto found = fetch_public_metadata(state, id))
      return std::move(*found);
    return std::unexpected(std::string(*code));
  }
  return std::unexpected(fmt::format("Google Drive API returned status {}: {}",
                                     net::status_with_reason(answer->status), body_text(*answer)));
}

}  // namespace vantoria
