/*
 * Makes the values a browser sign-in starts from: a PKCE verifier with its challenge, the loopback
 * redirect address and the consent address. The verifier is drawn first and the challenge derived
 * from it; only the challenge goes into the consent address, while the verifier stays with the
 * caller for the code exchange. Nothing is kept between calls.
 */
#include "auth/oauth_consent.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "net/url_encoding.h"

namespace vantoria {

namespace {

// Already percent-encoded, so it goes into the address as it stands; sending it through the form
// encoder would turn each "%" into "%25".
constexpr std::string_view kScope =
    "openid%20email%20profile%20https://www.googleapis.com/auth/drive.file";

std::string base64url(const unsigned char* bytes, std::size_t size) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Whole groups of three bytes give four characters each. For 32 bytes ten groups give 40
  // characters and leave two bytes, whose three characters below make 43.
  for (; i + 2 < size; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    const unsigned v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace

std::string pkce_challenge_of(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return base64url(digest, length);
}

PkcePair make_pkce_pair() {
  std::array<unsigned char, 32> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    // Without the system's random source no secret of the sign-in can be made.
    std::fputs("the system's random source failed\n", stderr);
    std::_Exit(1);
  }
  PkcePair pair;
  pair.verifier = base64url(random.data(), random.size());
  // The hash covers the verifier's text, not the 32 raw bytes, because the server recomputes it
  // from the text sent as code_verifier.
  pair.challenge = pkce_challenge_of(pair.verifier);
  return pair;
}

std::string loopback_redirect_address(int port) {
  return fmt::format("http://127.0.0.1:{}/callback", port);
}

std::string consent_address(const net::Endpoints& endpoints, const ConsentRequest& request) {
  return fmt::format(
      "{}/o/oauth2/v2/auth?client_id={}&redirect_uri={}&response_type=code&scope={}"
      "&access_type=offline&prompt=consent&state={}&code_challenge={}&code_challenge_method=S256",
      endpoints.accounts, net::form_serialize_value(request.client_id),
      net::form_serialize_value(request.redirect_uri), kScope,
      net::form_serialize_value(request.state), request.code_challenge);
}

}  // namespace vantoria
