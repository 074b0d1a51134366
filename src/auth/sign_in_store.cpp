#include "auth/sign_in_store.h"

#include "auth/token_refresh.h"
#include "state/state_file.h"

namespace vantoria {

std::expected<void, std::string> store_sign_in(AppState& app, GoogleTokens tokens,
                                               GoogleUser user) {
  {
    auto data = app.state.write();
    // The present instant is read with the lock held, so the expiry follows the store order.
    data->token_expiry = token_expiry_after(tokens.expires_in);
    data->tokens = std::move(tokens);
    data->user = std::move(user);
    data->unopened.tokens.reset();
    data->unopened.user.reset();
  }
  return save_state(app);
}

}  // namespace vantoria
