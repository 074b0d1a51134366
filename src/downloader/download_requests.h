#pragma once
// The request chain of the download worker, which differs by credential kind: the web client's API
// and the download page with its confirm token for a cookie session, the Drive API for OAuth, and
// the public content host for everyone else. The answer the chain settles on (the download
// response) goes to the caller's handler; every answer passed over is dropped.

#include <cstdint>
#include <optional>
#include <string>

#include "net/endpoints.h"
#include "net/http_client.h"
#include "state/app_state.h"

namespace vantoria {

enum class CredentialKind { none, cookie_session, oauth };

[[nodiscard]] CredentialKind credential_kind(const std::optional<GoogleTokens>& credentials);

struct ChainInput {
  std::string file_id;
  std::uint64_t resume_offset = 0;
  const GoogleTokens* credentials = nullptr;
  const net::Endpoints* endpoints = nullptr;
  CancelFlag cancel;
};

struct ChainResult {
  enum class End {
    reached,    // the handler got the download response's head (and its body while it wanted it)
    cancelled,  // the cancel flag ended the chain before a download response
    failed,     // a request that has no fallback could not be sent
  };
  End end = End::failed;
  // reached: how the download response's transfer ended (nullopt: its body ended normally).
  std::optional<net::Error> transfer_error;
  // failed: the error text of the chain.
  std::string error;
  // reached: the request that asks the download response's source again, from another offset.
  std::optional<net::Request> repeat;
};

// Runs the chain; `download` receives the download response.
[[nodiscard]] ChainResult run_request_chain(net::HttpClient& http, const ChainInput& input,
                                            const net::StreamHandler& download);

// Sends `repeat` (a reached chain's) again for the bytes from `offset`, Range "bytes={offset}-"
// even from the first byte; `download` receives its answer.
[[nodiscard]] ChainResult request_again(net::HttpClient& http, const net::Request& repeat,
                                        std::uint64_t offset, const CancelFlag& cancel,
                                        const net::StreamHandler& download);

}  // namespace vantoria
