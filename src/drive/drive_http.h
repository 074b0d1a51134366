#pragma once
// What every Drive request of this folder shares: where the files collection lives for the given
// credentials, and how failed sends and refusals are described.

#include <string>
#include <string_view>

#include "net/endpoints.h"
#include "net/http_client.h"
#include "state/records.h"

namespace vantoria {

// "/drive/v3/files" on the web client's API host for a cookie session, on the Drive API host
// otherwise (also when signed out).
[[nodiscard]] std::string drive_files_endpoint(const net::Endpoints& endpoints,
                                               const GoogleTokens* tokens);

// The HTTP client's description of a request that got no answer; it names the address.
[[nodiscard]] std::string describe_send_failure(std::string_view url, const net::Error& error);

// What a body that is not the expected document is called in error texts.
inline constexpr std::string_view kUndecodableBody = "error decoding response body";

[[nodiscard]] constexpr bool is_success_status(long status) {
  return status >= 200 && status <= 299;
}

// The body as text: UTF-8, with undecodable bytes replaced.
[[nodiscard]] std::string body_text(const net::Response& response);

// A GET with the browser identity as its only header: the public Drive pages and the probe.
[[nodiscard]] net::Request public_page_request(std::string url);

}  // namespace vantoria
