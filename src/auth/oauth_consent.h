#pragma once
// What the consent screen is opened with: the PKCE pair, the redirect address and the consent
// address with its parameters in a fixed order.

#include <string>
#include <string_view>

#include "net/endpoints.h"

namespace vantoria {

struct PkcePair {
  std::string verifier;   // 43 characters of the unreserved set, from 32 random bytes
  std::string challenge;  // base64url (no padding) of the verifier's SHA-256
};

[[nodiscard]] PkcePair make_pkce_pair();
[[nodiscard]] std::string pkce_challenge_of(std::string_view verifier);

// "http://127.0.0.1:{port}/callback"
[[nodiscard]] std::string loopback_redirect_address(int port);

struct ConsentRequest {
  std::string_view client_id;
  std::string_view redirect_uri;
  std::string_view state;
  std::string_view code_challenge;
};

// The authorization endpoint with client_id, redirect_uri, response_type, scope, access_type,
// prompt, state, code_challenge and code_challenge_method, in that order.
[[nodiscard]] std::string consent_address(const net::Endpoints& endpoints,
                                          const ConsentRequest& request);

}  // namespace vantoria
