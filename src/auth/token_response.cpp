/*
 * Turns the token endpoint's JSON into a TokenResponse. Only the access token is required; the
 * other members are read one by one, so a missing or mistyped one is left absent without failing
 * the whole answer.
 */
#include "auth/token_response.h"

namespace vantoria {

namespace {

// A member that is null or a number counts as absent, while an empty string is returned as a
// value.
std::optional<std::string> string_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<TokenResponse> read_token_response(const Json& answer) {
  if (!answer.is_object())
    return std::nullopt;
  auto access_token = string_member(answer, "access_token");
  if (!access_token)
    return std::nullopt;
  TokenResponse response;
  response.tokens.access_token = std::move(*access_token);
  response.tokens.refresh_token = string_member(answer, "refresh_token");
  if (const auto it = answer.find("expires_in"); it != answer.end()) {
    if (auto seconds = read_unsigned(*it))
      response.tokens.expires_in = *seconds;
  }
  response.tokens.token_type = string_member(answer, "token_type");
  response.id_token = string_member(answer, "id_token");
  return response;
}

}  // namespace vantoria
