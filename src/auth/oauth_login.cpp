/*
 * Runs a browser sign-in from the client settings to the stored result. The listener is opened
 * first, because its port is part of the redirect address; a fresh state and PKCE pair then
 * complete the consent address given to the browser. wait_for_code yields the code, exchange_code
 * trades it for tokens with the same redirect address and the verifier, and the profile is worked
 * out from those tokens. A failed listener, wait or exchange returns an error text before
 * store_sign_in is reached, so the stored sign-in is untouched until then.
 */
#include "auth/oauth_login.h"

#include <cstdio>

#include <fmt/format.h>

#include "auth/loopback_listener.h"
#include "auth/oauth_callback.h"
#include "auth/oauth_consent.h"
#include "auth/sign_in_client.h"
#include "auth/sign_in_store.h"
#include "auth/token_response.h"
#include "auth/user_profile.h"
#include "net/url_encoding.h"
#include "platform/desktop_open.h"
#include "platform/random_id.h"
#include "platform/utf8_text.h"
#include "state/records_json.h"

namespace vantoria {

namespace {

constexpr std::string_view kNoClientText =
    "No Google OAuth client ID is set: this build was made without one (a build gets its client "
    "from the CMake options VANTORIA_OAUTH_CLIENT_ID and VANTORIA_OAUTH_CLIENT_SECRET). Sign in "
    "with cookies instead: that needs no client.";

// Whole minutes are named as minutes, all else as seconds with the fraction dropped: 300,000 ms
// gives "5 minutes", 90,000 ms gives "90 seconds" and 1,500 ms gives "1 second".
std::string describe_wait(std::chrono::milliseconds wait) {
  using namespace std::chrono;
  if (wait >= minutes(1) && wait % minutes(1) == milliseconds(0)) {
    const auto n = duration_cast<minutes>(wait).count();
    return fmt::format("{} minute{}", n, n == 1 ? "" : "s");
  }
  const auto n = duration_cast<seconds>(wait).count();
  return fmt::format("{} second{}", n, n == 1 ? "" : "s");
}

std::string timed_out_text(std::chrono::milliseconds wait) {
  return fmt::format(
      "Google sign-in timed out: the browser did not come back to Vantoria within {}. Please try "
      "again.",
      describe_wait(wait));
}

// Waits for this sign-in's own redirect. Any local program can reach the port and the consent
// address is on the browser's command line, so every other request is answered with the refusal
// page and the wait goes on. The browser sees the success page once its code has been taken,
// even when a later step fails.
std::expected<std::string, ListenerError> wait_for_code(LoopbackListener& listener,
                                                        const std::string& state,
                                                        Deadline deadline) {
  for (;;) {
    auto request = listener.next_request(deadline);
    if (!request) {
      // A timeout is passed on unchanged so that the caller can tell it by its kind and word it
      // with the length of the wait; other failures get their final text here.
      if (request.error().kind == WaitFailure::timed_out)
        return std::unexpected(request.error());
      return std::unexpected(ListenerError{
          WaitFailure::failed,
          fmt::format("Failed to accept incoming connection: {}", request.error().message)});
    }
    const std::string text = to_valid_utf8(request->head);
    if (!is_own_callback(text, state)) {
      if (request->connection.write_all(callback_refusal()))
        request->connection.finish();
      // The deadline is a fixed point in time, not a span restarted per request, so a stream of
      // unrelated requests does not lengthen the wait.
      continue;
    }
    auto code = extract_authorization_code(text, state);
    // The sign-in's own callback without a code: the consent was refused.
    if (!code)
      return std::unexpected(ListenerError{
          WaitFailure::failed, "Failed to extract authorization code from callback request"});
    // The outcome of the write does not matter to the sign-in: the code is already in hand, so a
    // browser that closed its end early still leads to the exchange.
    if (request->connection.write_all(callback_reply()))
      request->connection.finish();
    return std::move(*code);
  }
}

std::expected<TokenResponse, std::string> exchange_code(
    net::HttpClient& client, const net::Endpoints& endpoints, const GoogleAuthConfig& config,
    const std::string& code, const std::string& redirect_uri, const std::string& verifier) {
  net::Request request;
  request.method = "POST";
  request.url = endpoints.oauth_token;
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  // form_encode gets the raw values, unlike the consent address, which is put together from
  // separately encoded pieces. The verifier travels here for the first time and lets the server
  // match this request to the challenge it saw earlier.
  request.body = net::form_encode({{"code", code},
                                   {"client_id", config.client_id},
                                   {"client_secret", config.client_secret},
                                   {"redirect_uri", redirect_uri},
                                   {"grant_type", "authorization_code"},
                                   {"code_verifier", verifier}});
  // The token endpoint answers itself: a redirect is where the grant would go astray.
  request.follow_redirects = false;
  auto response = client.send(request);
  if (!response)
    return std::unexpected(fmt::format("Token request failed: {}", response.error().message));
  // The body goes into the error text because an OAuth token endpoint describes there why it
  // refused the grant.
  if (response->status < 200 || response->status > 299)
    return std::unexpected(fmt::format("Token exchange error: {}", response->body));
  const auto parsed = parse_json(response->body);
  if (!parsed)
    return std::unexpected(fmt::format("Failed to parse token response: {}", parsed.error()));
  const Json& answer = *parsed;
  auto read = read_token_response(answer);
  if (!read)
    return std::unexpected("No access_token in response");
  return std::move(*read);
}

}  // namespace

GoogleAuthConfig effective_consent_config(const GoogleAuthConfig& stored,
                                          const GoogleAuthConfig& built_in) {
  // A value made up of nothing but white space counts as unset, as an empty one does. Id and
  // secret are chosen independently: a stored id of "  " takes the built-in id while a filled
  // stored secret stays.
  const auto blank = [](const std::string& text) { return trim_unicode_space(text).empty(); };
  return {blank(stored.client_id) ? built_in.client_id : stored.client_id,
          blank(stored.client_secret) ? built_in.client_secret : stored.client_secret};
}

std::expected<GoogleUser, std::string> run_google_oauth_login(AppState& app,
                                                              const OAuthLoginOptions& options) {
  GoogleAuthConfig config;
  {
    // The read access ends with this block. The settings are copied out, so the long waits below
    // do not hold up writers of the state.
    auto data = app.state.read();
    config = effective_consent_config(data->config, default_auth_config());
  }
  const net::Endpoints endpoints = app.endpoints;
  // Without a client the consent screen could only show an error page.
  if (trim_unicode_space(config.client_id).empty())
    return std::unexpected(std::string(kNoClientText));

  // Opened before the browser is launched: the port must be known to build the redirect address,
  // and a quick redirect must find someone listening.
  auto listener = LoopbackListener::open();
  if (!listener)
    return std::unexpected(fmt::format("Failed to bind loopback listener: {}", listener.error()));
  const auto port = listener->port();
  if (!port)
    return std::unexpected(fmt::format("Failed to get local port: {}", port.error()));

  const std::string redirect_uri = loopback_redirect_address(*port);
  // A new value for each attempt; a redirect left over from an earlier attempt carries another
  // state and is answered with the refusal page.
  const std::string state = new_uuid_v4();
  const PkcePair pkce = make_pkce_pair();
  const std::string address =
      consent_address(endpoints, {config.client_id, redirect_uri, state, pkce.challenge});

  // A failed launch is reported on stdout but does not end the sign-in; the wait below starts all
  // the same.
  if (auto opened = open_in_browser(address); !opened) {
    std::fputs(fmt::format("Could not open browser automatically: {}\n", opened.error()).c_str(),
               stdout);
    std::fflush(stdout);
  }

  // Counted from after the launch attempt, so time spent opening the browser is not taken from the
  // user's wait. The steady clock keeps a change of the system time from moving the deadline.
  const Deadline deadline = std::chrono::steady_clock::now() + options.callback_wait;
  auto code = wait_for_code(*listener, state, deadline);
  if (!code) {
    if (code.error().kind == WaitFailure::timed_out)
      return std::unexpected(timed_out_text(options.callback_wait));
    return std::unexpected(code.error().message);
  }

  const auto client = make_sign_in_client(kDesktopUserAgent);
  if (!client)
    return std::unexpected("Token request failed: no HTTP client could be created");
  // The redirect address has to be the very string used in the consent address, since the token
  // endpoint compares the two, and the verifier has to be the one behind that challenge.
  auto exchanged = exchange_code(*client, endpoints, config, *code, redirect_uri, pkce.verifier);
  if (!exchanged)
    return std::unexpected(exchanged.error());

  // Must come before store_sign_in, which moves the tokens away while the access token is still
  // needed here. It has no error path: when no profile can be had, a placeholder user is returned,
  // so a missing profile does not fail the sign-in.
  GoogleUser user = resolve_oauth_user(exchanged->id_token, exchanged->tokens.access_token,
                                       client.get(), endpoints);
  if (auto stored = store_sign_in(app, std::move(exchanged->tokens), user); !stored)
    return std::unexpected(stored.error());
  return user;
}

// Runs the sign-in with the default wait and returns the user as JSON text; the tokens are not
// part of the answer.
CommandResult start_google_login(const AppHandle& app, const CommandArgs&) {
  auto user = run_google_oauth_login(app.state());
  if (!user)
    return std::unexpected(user.error());
  std::string text;
  JsonWriter out(text);
  serialize_google_user(out, *user);
  return text;
}

}  // namespace vantoria
