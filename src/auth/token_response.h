#pragma once
// Reading the token endpoint's JSON answer, the same for the code exchange and the refresh.

#include <optional>
#include <string>

#include "state/records.h"
#include "state/records_json.h"

namespace vantoria {

struct TokenResponse {
  GoogleTokens tokens;  // cookies always absent
  std::optional<std::string> id_token;
};

// nullopt when the answer is not an object with a string "access_token". Other members are taken
// only when they have their type ("expires_in" a whole number within 64 bits); else absent.
[[nodiscard]] std::optional<TokenResponse> read_token_response(const Json& answer);

}  // namespace vantoria
