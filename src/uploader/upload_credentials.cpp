/*
 * Hands out an access token for uploads, taken from the stored sign-in or from a refresh. The
 * sign-in is copied out of the shared state and checked, and refreshed tokens are stored before
 * the caller gets one.
 */
#include "uploader/upload_credentials.h"

#include <chrono>
#include <mutex>

#include "auth/token_refresh.h"

namespace vantoria {

namespace {

struct StoredSignIn {
  GoogleTokens tokens;
  GoogleAuthConfig config;
  std::optional<std::string> email;
  bool fresh = false;
};

// Returns a copy, so the state is not held while a refresh waits for the network.
std::optional<StoredSignIn> read_sign_in(AppState& app) {
  auto data = app.state.read();
  if (!data->tokens)
    return std::nullopt;
  StoredSignIn stored{*data->tokens, data->config, std::nullopt, false};
  if (data->user)
    stored.email = data->user->email;
  stored.fresh = data->token_expiry && *data->token_expiry > std::chrono::steady_clock::now();
  return stored;
}

}  // namespace

std::expected<UploadCredentials, std::string> get_upload_credentials(const AppHandle& app) {
  AppState& state = app.state();
  const std::scoped_lock refresh_lock(state.token_refresh_lock);

  auto stored = read_sign_in(state);
  if (!stored)
    return std::unexpected("Sign in to Google Drive to upload files");
  if (stored->tokens.access_token.empty())
    return std::unexpected("Sign in with Google to upload files");

  // Without a refresh token nothing can be renewed, so the stored access token goes out even when
  // its expiry has passed.
  const auto& refresh_token = stored->tokens.refresh_token;
  if (!refresh_token || refresh_token->empty() || stored->fresh)
    return UploadCredentials{stored->tokens.access_token, stored->email};

  auto refreshed = refresh_access_token(state.endpoints, stored->config.client_id,
                                        stored->config.client_secret, *refresh_token);
  if (!refreshed)
    return std::unexpected(refreshed.error());
  // Copied now because the next call moves the tokens away.
  std::string access_token = refreshed->access_token;

  // The old access token goes along to show which sign-in the refresh began from; if that has
  // changed meanwhile, the new token is not handed out.
  auto stored_result =
      store_refreshed_tokens(state, stored->tokens.access_token, std::move(*refreshed));
  if (!stored_result)
    return std::unexpected(stored_result.error());
  if (*stored_result == RefreshStore::sign_in_changed)
    return std::unexpected("Google Drive sign-in changed during upload preparation. Please retry.");
  return UploadCredentials{std::move(access_token), stored->email};
}

}  // namespace vantoria
