/*
 * Builds the sign-in's HTTP client from the given user agent and redirect limit, then retries once
 * with default settings, so callers must still check for null.
 */
#include "auth/sign_in_client.h"

namespace vantoria {

std::shared_ptr<net::HttpClient> make_sign_in_client(std::string_view user_agent,
                                                     int max_redirects) {
  net::ClientSettings settings;
  settings.request_timeout = kSignInRequestTimeout;
  settings.user_agent = std::string(user_agent);
  settings.max_redirects = max_redirects;
  if (auto client = net::HttpClient::create(settings))
    return *client;
  auto fallback = net::HttpClient::create();
  return fallback ? *fallback : nullptr;
}

}  // namespace vantoria
