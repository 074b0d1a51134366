/*
 * Starts from the built-in addresses and lets the environment replace them one at a time, each
 * value being checked on its own, so one refused variable leaves the others in effect.
 */
#include "net/endpoints.h"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>

#include "net/url_encoding.h"

namespace vantoria::net {

namespace {

void override_from(const char* variable, std::string& target) {
  // An empty variable counts as unset and is passed over without a message.
  const char* raw = std::getenv(variable);
  if (raw == nullptr || *raw == '\0') {
    return;
  }
  std::string value(raw);
  while (!value.empty() && value.back() == '/') {
    value.pop_back();
  }
  const auto parts = parse_url(value);
  if (!parts) {
    fmt::print(stderr, "{} is not an http(s) address; using {}\n", variable, target);
    return;
  }
  if (parts->scheme == "http" && !is_loopback_host(parts->host)) {
    fmt::print(stderr, "{} uses plain http to a host that is not loopback; using {}\n", variable,
               target);
    return;
  }
  target = std::move(value);
}

}  // namespace

Endpoints Endpoints::from_environment() {
  Endpoints endpoints;
  override_from("VANTORIA_ACCOUNTS_URL", endpoints.accounts);
  override_from("VANTORIA_OAUTH_TOKEN_URL", endpoints.oauth_token);
  override_from("VANTORIA_OPENID_URL", endpoints.openid);
  override_from("VANTORIA_GOOGLE_API_URL", endpoints.google_api);
  override_from("VANTORIA_DRIVE_WEB_API_URL", endpoints.drive_web_api);
  override_from("VANTORIA_DRIVE_WEB_URL", endpoints.drive_web);
  override_from("VANTORIA_DRIVE_CONTENT_URL", endpoints.drive_content);
  return endpoints;
}

}  // namespace vantoria::net
