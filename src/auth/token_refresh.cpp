/*
 * Trades a refresh token for new tokens, works out when they expire, and stores them if the
 * sign-in is still the same. Refreshing and storing are separate calls so that the network request
 * runs without access to the app state. The caller therefore has to pass store_refreshed_tokens
 * the access token that was current when the refresh began; it is compared with the stored one to
 * detect a change in between.
 */
#include "auth/token_refresh.h"

#include <fmt/format.h>

#include "auth/sign_in_client.h"
#include "auth/token_response.h"
#include "net/url_encoding.h"
#include "state/state_file.h"

namespace vantoria {

std::expected<GoogleTokens, std::string> refresh_access_token(const net::Endpoints& endpoints,
                                                              std::string_view client_id,
                                                              std::string_view client_secret,
                                                              std::string_view refresh_token) {
  const auto client = make_sign_in_client(kDesktopUserAgent);
  if (!client)
    return std::unexpected("Token refresh request failed: no HTTP client could be created");

  net::Request request;
  request.method = "POST";
  request.url = endpoints.oauth_token;
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = net::form_encode({{"client_id", std::string(client_id)},
                                   {"client_secret", std::string(client_secret)},
                                   {"refresh_token", std::string(refresh_token)},
                                   {"grant_type", "refresh_token"}});
  // The token endpoint answers itself: a redirect is where the grant would go astray.
  request.follow_redirects = false;
  auto response = client->send(request);
  if (!response)
    return std::unexpected(
        fmt::format("Token refresh request failed: {}", response.error().message));
  if (response->status < 200 || response->status > 299)
    return std::unexpected(fmt::format("Token refresh error: {}", response->body));

  const auto parsed = parse_json(response->body);
  if (!parsed)
    return std::unexpected(
        fmt::format("Failed to parse refreshed token response: {}", parsed.error()));
  const Json& answer = *parsed;
  auto read = read_token_response(answer);
  if (!read)
    return std::unexpected("No access_token in refreshed response");
  GoogleTokens tokens = std::move(read->tokens);
  // A refresh answer may leave out the refresh token, which means the old one stays valid. Without
  // this copy, storing the result would lose it and the next refresh would be impossible.
  if (!tokens.refresh_token)
    tokens.refresh_token = std::string(refresh_token);
  return tokens;
}

std::chrono::steady_clock::time_point token_expiry_after(
    std::optional<std::uint64_t> expires_in, std::chrono::steady_clock::time_point now) {
  using Clock = std::chrono::steady_clock;
  // The 60 s margin makes a token count as expired before the server drops it: 3,600 gives 3,540,
  // while 45 gives 0, so it is due at once. The test before the subtraction keeps small unsigned
  // values from wrapping around.
  const std::uint64_t seconds =
      expires_in ? (*expires_in > 60 ? *expires_in - 60 : 0) : std::uint64_t{3540};
  // A lifetime beyond what the clock can hold never expires in practice.
  const auto room =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
  // Compared in whole seconds before anything is added, since the sum could overflow the clock's
  // finer ticks. It also keeps the cast to a signed number below within range.
  if (seconds >= static_cast<std::uint64_t>(room.count()))
    return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

std::expected<RefreshStore, std::string> store_refreshed_tokens(AppState& app,
                                                                std::string_view refreshed_from,
                                                                GoogleTokens refreshed) {
  {
    // Comparison and replacement happen under one write access, so no other sign-in or sign-out
    // can slip in between them.
    auto data = app.state.write();
    if (!data->tokens || data->tokens->access_token != refreshed_from)
      return RefreshStore::sign_in_changed;
    // Read before the move on the next line hands the tokens over.
    data->token_expiry = token_expiry_after(refreshed.expires_in);
    data->tokens = std::move(refreshed);
  }
  // The block above has ended, so the write access is released before the state is saved.
  if (auto saved = save_state(app); !saved)
    return std::unexpected(saved.error());
  return RefreshStore::stored;
}

}  // namespace vantoria
