/*
 * Supplies the parts that Drive requests share: the files endpoint, a request for public pages,
 * and the texts for failed sends and received bodies.
 */
#include "drive/drive_http.h"

#include <utility>

#include <fmt/format.h>

#include "auth/request_credentials.h"
#include "platform/utf8_text.h"

namespace vantoria {

std::string drive_files_endpoint(const net::Endpoints& endpoints, const GoogleTokens* tokens) {
  // The pointer is tested before it is used, so null tokens select google_api. The reference
  // avoids copying the host and is needed only until the path is appended.
  const std::string& host =
      tokens && tokens->is_cookie_session() ? endpoints.drive_web_api : endpoints.google_api;
  return host + "/drive/v3/files";
}

std::string describe_send_failure(std::string_view url, const net::Error& error) {
  return fmt::format("error sending request for url ({}): {}", url, error.message);
}

std::string body_text(const net::Response& response) {
  return to_valid_utf8(response.body);
}

net::Request public_page_request(std::string url) {
  net::Request request;
  request.url = std::move(url);
  request.headers.push_back({"User-Agent", std::string(kBrowserUserAgent)});
  return request;
}

}  // namespace vantoria
