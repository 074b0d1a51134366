#pragma once
// What the public Drive pages tell about an item shared by link, without any credentials: a
// folder page that carries folder data, or a download probe of one byte that answers.

#include <optional>
#include <string>
#include <string_view>

#include "drive/drive_records.h"
#include "net/http_client.h"
#include "state/app_state.h"

namespace vantoria {

// nullopt when the item is neither a public folder nor a downloadable file. Never sends
// credentials, never fails.
[[nodiscard]] std::optional<DriveFileMetadata> fetch_public_metadata(AppState& state,
                                                                     std::string_view id);

// The probe answer's pieces. A header counts only when its value is visible ASCII and tabs.
[[nodiscard]] std::string probe_file_name(const net::ResponseHead& head, std::string_view id);
[[nodiscard]] std::optional<std::string> probe_size(const net::ResponseHead& head);
[[nodiscard]] std::string probe_mime_type(const net::ResponseHead& head);
// A page without an attachment in HTML: what a private or missing file's link is answered with (a
// sign-in page), never the file itself, so the probe identifies nothing then.
[[nodiscard]] bool is_web_page(const net::ResponseHead& head);

}  // namespace vantoria
