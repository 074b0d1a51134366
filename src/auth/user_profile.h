#pragma once
// Who signed in through the consent screen: from the ID token, else from the user-information
// endpoints and the Drive about resource, else a fixed fallback user. Never fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/endpoints.h"
#include "net/http_client.h"
#include "state/records.h"

namespace vantoria {

// Standard base64 with padding (RFC 4648), strict: nullopt for a character outside the alphabet, a
// misplaced "=", a dangling character or non-zero leftover bits.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

// The user in the ID token's claims; nullopt unless its payload is an object with a string "email".
// The signature is not checked: the token came straight from the token endpoint over TLS.
[[nodiscard]] std::optional<GoogleUser> decode_id_token_user(std::string_view id_token);

[[nodiscard]] GoogleUser fallback_oauth_user();

// `client` may be null (no request is then made).
[[nodiscard]] GoogleUser resolve_oauth_user(const std::optional<std::string>& id_token,
                                            std::string_view access_token, net::HttpClient* client,
                                            const net::Endpoints& endpoints);

}  // namespace vantoria
