#include "auth/oauth_login.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "app/command_table.h"
#include "auth/user_profile.h"
#include "net/http_client.h"
#include "platform/random_id.h"
#include "state/records_json.h"
#include "support/deadlines.h"
#include "support/fake_google_auth.h"
#include "support/test_app.h"

namespace vantoria {
namespace {

using fake::ProfileSource;
using fake::Reply;
using namespace std::chrono_literals;

constexpr const char* kClientId = "123456789012-fakeclientfakeclientfakeclient12.apps.example.test";
// expect_no_readable_secret searches the state file for this text, so it must be distinctive
// enough not to turn up there by chance.
constexpr const char* kClientSecret = "FAKE-SECRET-abcdefghijklmnopqrstuvwx";

// Expected command results are built with the program's own serializer, so a mismatch points to
// the wrong user and not to the spelling of the JSON.
std::string user_json(const GoogleUser& user) {
  std::string text;
  JsonWriter out(text);
  serialize_google_user(out, user);
  return text;
}

// By default the browser follows the consent through to the callback; a test that needs other
// behaviour changes the mode before it starts the sign-in.
class ConsentSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The endpoints are set before any command runs, so that the sign-in talks to the fakes.
    app.state().endpoints = google.endpoints();
    app.state().http = *net::HttpClient::create();
    // The object write() returns is a temporary that ends with this statement, so the access is
    // over before a test begins.
    app.state().state.write()->config = {kClientId, kClientSecret};
    use_browser("follow");
  }
  // Environment variables outlive the fixture, so anything left behind would steer the browser of
  // the next test. A saved nullopt means that the variable was not set before; it is unset again,
  // because an empty value is not the same as none.
  void TearDown() override {
    for (const auto& [name, value] : saved_environment_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    ::unsetenv("BROWSER");
    ::unsetenv("VANTORIA_FAKE_BROWSER_MODE");
    ::unsetenv("VANTORIA_FAKE_BROWSER_LOG");
    ::unsetenv("VANTORIA_FAKE_BROWSER_FIRST");
  }
  // The mode reaches the browser through the environment it inherits, so a call made after the
  // browser has started has no effect on it. A later call replaces the mode that SetUp chose.
  void use_browser(const char* mode) {
    ::setenv("BROWSER", VANTORIA_TEST_PROGRAMS_DIR "/fake_browser", 1);
    ::setenv("VANTORIA_FAKE_BROWSER_MODE", mode, 1);
    ::setenv("VANTORIA_FAKE_BROWSER_LOG", browser_log().c_str(), 1);
  }
  std::filesystem::path browser_log() const { return app.folder() / "browser.log"; }
  // The stand-in browser's log once it holds its last entry: the page the loopback answered, or
  // why the browser got none.
  std::string browser_saw() const {
    // Tells whether the last complete line starts with "error: ". A log without a closing line
    // feed is still being written and does not count.
    const auto ends_with_error_line = [](const std::string& log) {
      if (!log.ends_with('\n'))
        return false;
      // Starting at size - 2 steps over the closing line feed. In "a\nerror: x\n", 11 characters
      // long, the search starts at 9, finds the line feed at 1, and the comparison begins at 2.
      // With a single line nothing is found and it begins at 0.
      const auto line_end = log.rfind('\n', log.size() - 2);
      return log.compare(line_end == std::string::npos ? 0 : line_end + 1, 7, "error: ") == 0;
    };
    std::string log;
    // The browser is a process of its own and may still be writing after the sign-in has returned,
    // so the log is polled until its ending shows that it is complete. A file that does not exist
    // yet reads as empty. If the wait gives up, the test is marked failed but the partial log is
    // still returned.
    EXPECT_TRUE(testing::eventually([&] {
      log = std::filesystem::exists(browser_log()) ? testing::read_file(browser_log()) : "";
      return log.ends_with("</html>\n") || ends_with_error_line(log);
    })) << "the browser's log: "
        << log;
    return log;
  }
  // No browser can start: $BROWSER names none and no desktop handler is declared, so each attempt
  // to open one is reported on standard output.
  void use_no_browser() {
    // Held in a member because the XDG variables set below point to this folder for the rest of
    // the test.
    no_desktop_.emplace();
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
      const char* old = std::getenv(name);
      // The old value is copied before setenv, which may invalidate the pointer from getenv. Call
      // this once in a test: a second call would record the temporary folder as the value to
      // restore.
      saved_environment_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      ::setenv(name, no_desktop_->path().c_str(), 1);
    }
    ::setenv("BROWSER", "/nonexistent/browser", 1);
  }
  void expect_signed_out() {
    // One read access covers the three checks, so they describe the same moment.
    auto data = app.state().state.read();
    EXPECT_FALSE(data->tokens);
    EXPECT_FALSE(data->user);
    EXPECT_FALSE(data->token_expiry);
  }
  // The state file never holds a secret in readable form.
  void expect_no_readable_secret(const std::vector<std::string>& secrets) {
    const std::string bytes = testing::read_file(app.state_file());
    for (const auto& secret : secrets) {
      // An empty text is found at position 0 of whatever is searched, so the check below would say
      // nothing about the secret.
      ASSERT_FALSE(secret.empty());
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << bytes;
    }
  }

  testing::TestApp app;
  fake::FakeGoogleAuth google;

 private:
  std::optional<testing::TempFolder> no_desktop_;
  std::map<std::string, std::optional<std::string>> saved_environment_;
};

TEST_F(ConsentSignIn, FullSignInStoresTokensUserAndSavesThemSealed) {
  // The identity token holds all four profile fields, so the sign-in has no reason to ask a
  // profile server; the request counts further down confirm it.
  google.set_id_token(fake::make_id_token(
      R"({"email":"ann@example.com","name":"Ann Lee","sub":"1077","picture":"https://p/ann.png"})"));
  // Taken before the sign-in and compared after it: signing in must leave this number as it was.
  const auto revision = app.state().revision.load();

  // The moment at which the token answer came cannot be seen from here, but it lies between these
  // two readings. The expiry is therefore checked against a range and not one value.
  const auto before = std::chrono::steady_clock::now();
  const auto result = invoke_command(app.handle(), "start_google_login", "");
  const auto after = std::chrono::steady_clock::now();
  ASSERT_TRUE(result) << result.error();
  const GoogleUser ann{"1077", "ann@example.com", "Ann Lee", "https://p/ann.png", "oauth"};
  EXPECT_EQ(*result, user_json(ann));
  EXPECT_NE(browser_saw().find("status 200\n<!DOCTYPE html>"), std::string::npos);

  // What crossed the wire: the consent page got the PKCE challenge, the token endpoint the
  // verifier and the same redirect address (the fake refuses anything else).
  const auto consent = google.accounts.requests().at(0);
  // value() throws when the parameter is missing, as at(0) does for a missing request, so a gap
  // fails the test instead of being read as empty.
  const auto redirect = consent.query_param("redirect_uri").value();
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/callback"));
  EXPECT_TRUE(is_uuid_text(consent.query_param("state").value()));
  ASSERT_EQ(google.token.request_count(), 1u);
  const auto form = fake::decode_form(google.token.requests()[0].body);
  // The exact count catches a field added to the form, which looking up known names would miss.
  EXPECT_EQ(form.size(), 6u);
  EXPECT_EQ(google.token.requests()[0].header("User-Agent"), "Vantoria/1.0 (Windows; Desktop)");
  EXPECT_EQ(google.openid.request_count() + google.google_api.request_count(), 0u);

  // The expected tokens come from the fake's own record of what it issued. The last member is
  // nullopt because this sign-in involves no cookies.
  const GoogleTokens expected{google.last_access_token(), google.last_refresh_token(), 3599,
                              "Bearer", std::nullopt};
  {
    // The inner block ends this read access before logout_google, further down, has to change the
    // same state.
    auto data = app.state().state.read();
    EXPECT_EQ(data->tokens, expected);
    EXPECT_EQ(data->user, ann);
    ASSERT_TRUE(data->token_expiry);
    // A minute before the answer's 3599 s run out, counted from when the answer came.
    EXPECT_GE(*data->token_expiry, before + 3539s);
    EXPECT_LE(*data->token_expiry, after + 3539s);
  }
  EXPECT_EQ(app.state().revision.load(), revision);
  expect_no_readable_secret({expected.access_token, *expected.refresh_token, kClientSecret});
  // Reading the file back proves that the sealed tokens can be opened again; the search above
  // shows just that they are not in plain text.
  auto restarted = app.reloaded();
  EXPECT_EQ(restarted->state.read()->tokens, expected);
  EXPECT_EQ(restarted->state.read()->user, ann);

  // Sign-out clears everything, in memory and in the file.
  ASSERT_TRUE(invoke_command(app.handle(), "logout_google", ""));
  EXPECT_EQ(*invoke_command(app.handle(), "get_current_user", ""), "null");
  // Memory and file are checked separately, since clearing one alone would bring the sign-in back
  // after a restart or keep it alive until then.
  expect_signed_out();
  auto after_logout = app.reloaded();
  EXPECT_FALSE(after_logout->state.read()->tokens);
  EXPECT_FALSE(after_logout->state.read()->user);
}

// The rows follow the order in which the sources are tried. A source without a reply in its row
// gives nothing usable, as the last row shows, so reaching a later source proves that the earlier
// ones were passed over.
TEST_F(ConsentSignIn, ProfileFromEachSourceInTurn) {
  const auto ok = [](const char* body) { return Reply::json(body); };
  struct Case {
    const char* what;
    std::optional<std::string> id_token;
    std::map<ProfileSource, Reply> replies;
    GoogleUser user;
  };
  const Case cases[] = {
      {"OpenID user information",
       fake::make_id_token(R"({"email":"tok@example.com"})"),
       {{ProfileSource::openid_userinfo, ok(R"({"email":"o@example.com","sub":"o1"})")}},
       {"o1", "o@example.com", "Google User", std::nullopt, "oauth"}},
      {"OAuth2 v3 user information",
       std::nullopt,
       {{ProfileSource::oauth2_userinfo, ok(R"({"email":"v3@example.com","name":"V","id":"v"})")}},
       {"v", "v3@example.com", "V", std::nullopt, "oauth"}},
      {"Drive about",
       std::nullopt,
       {{ProfileSource::drive_about,
         ok(R"({"user":{"emailAddress":"d@example.com","displayName":"D","photoLink":"https://d"}})")}},
       {std::nullopt, "d@example.com", "D", "https://d", "oauth"}},
      {"nothing usable", std::nullopt, {}, fallback_oauth_user()},
  };
  for (const auto& c : cases) {
    // Fresh fakes for each case, because a profile reply set for one case would otherwise still
    // answer in the next. They end with the iteration, so the endpoints have to be set again every
    // time.
    fake::FakeGoogleAuth server;
    app.state().endpoints = server.endpoints();
    server.set_id_token(c.id_token);
    for (const auto& [source, reply] : c.replies)
      server.set_profile_reply(source, reply);
    const auto result = invoke_command(app.handle(), "start_google_login", "");
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    EXPECT_EQ(*result, user_json(c.user)) << c.what;
    EXPECT_EQ(app.state().state.read()->user, c.user) << c.what;
  }
}

// Other local programs reach the port before the browser: a connection that says nothing, a
// stray request, a POST, the callback of another sign-in. Each is answered with the refusal page
// (or left alone) and the browser's own callback still signs in.
TEST_F(ConsentSignIn, OnlyItsOwnCallbackEndsTheWait) {
  struct Case {
    const char* first;
    // What the browser's log must begin with: the outcome of the connection made ahead of the
    // browser's own callback.
    const char* first_saw;
  };
  const Case cases[] = {
      {"silent", "first: silent connection\n"},
      {"stray", "first: status 400\n"},
      {"post", "first: status 400\n"},
      {"other-state", "first: status 400\n"},
  };
  // Generous for a slow machine, yet still a limit that can be tested: a sign-in that needed the
  // full minute would mean the first connection had held up the wait.
  constexpr auto kWait = 60s;
  for (const auto& c : cases) {
    // browser_saw returns once the log ends in a complete page, so the log of the previous case
    // would satisfy it at once.
    std::filesystem::remove(browser_log());
    ::setenv("VANTORIA_FAKE_BROWSER_FIRST", c.first, 1);
    // The fake counts across the cases, so the difference is compared: one exchange for each
    // sign-in and none caused by the first connection.
    const auto tokens_before = google.token.request_count();
    const auto started = std::chrono::steady_clock::now();
    const auto result = run_google_oauth_login(app.state(), {.callback_wait = kWait});
    ASSERT_TRUE(result) << c.first << ": " << result.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kWait) << c.first;
    const std::string log = browser_saw();
    // Matching both entries as one prefix also fixes their order: the first connection was dealt
    // with, and then the success page was served.
    EXPECT_TRUE(log.starts_with(std::string(c.first_saw) + "status 200\n<!DOCTYPE html>"))
        << c.first << ": " << log;
    EXPECT_EQ(google.token.request_count(), tokens_before + 1) << c.first;
  }
}

// Without the sign-in's own callback nothing ends the wait but its bound.
TEST_F(ConsentSignIn, WithoutItsOwnCallbackTheWaitEndsAtItsBound) {
  for (const char* mode : {"stay-away", "wrong-state", "no-state", "silent-connection"}) {
    use_browser(mode);
    const auto started = std::chrono::steady_clock::now();
    // Two seconds keep the four rounds short, and the same number has to appear in the error text.
    const auto result = run_google_oauth_login(app.state(), {.callback_wait = 2s});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result) << mode;
    EXPECT_EQ(result.error(),
              "Google sign-in timed out: the browser did not come back to Vantoria within 2 "
              "seconds. Please try again.")
        << mode;
    // The lower limit matters for the wrong-state and no-state modes: a foreign callback must not
    // end the wait early, even with a failure.
    EXPECT_GE(took, 2s) << mode;
    EXPECT_LT(took, 60s) << mode;  // far below the default bound of five minutes
    EXPECT_EQ(google.token.request_count(), 0u) << mode;
    expect_signed_out();
  }
  // The client settings from SetUp were changed in memory alone, so a file here would mean that a
  // failed sign-in had saved something.
  EXPECT_FALSE(std::filesystem::exists(app.state_file()));
}

// The sign-in's own callback without a code (the user refused the consent) ends it at once.
TEST_F(ConsentSignIn, ARefusedConsentFailsAndStoresNothing) {
  google.set_consent_denied(true);
  const auto result = invoke_command(app.handle(), "start_google_login", "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to extract authorization code from callback request");
  // The browser got no page: the connection was closed without a reply.
  const std::string log = browser_saw();
  EXPECT_TRUE(log.starts_with("error: callback: ")) << log;
  EXPECT_EQ(log.find("status 200"), std::string::npos) << log;
  // The sign-in stops before the exchange, since without a code there is nothing to send.
  EXPECT_EQ(google.token.request_count(), 0u);
  expect_signed_out();
  EXPECT_FALSE(std::filesystem::exists(app.state_file()));
}

// The entries of $BROWSER are separated by colons and tried from the left. The first names no
// program, so the second runs, with the address in place of "%s". The entry from SetUp has no
// "%s", so the tests cover both forms.
TEST_F(ConsentSignIn, TheFirstCommandOfBrowserThatStartsIsUsed) {
  ::setenv("BROWSER", "/nonexistent/browser:" VANTORIA_TEST_PROGRAMS_DIR "/fake_browser %s", 1);
  const auto result = invoke_command(app.handle(), "start_google_login", "");
  ASSERT_TRUE(result) << result.error();
  EXPECT_NE(browser_saw().find("status 200\n"), std::string::npos);
}

TEST_F(ConsentSignIn, ABrowserThatCannotStartIsReportedOnStandardOutput) {
  use_no_browser();
  ::testing::internal::CaptureStdout();
  // Failing to open a browser does not end the sign-in. The failure is reported, the wait still
  // runs to its bound, and the caller gets the timeout error.
  const auto result = run_google_oauth_login(app.state(), {.callback_wait = 300ms});
  // Capturing ends before the first assertion, so a failed one cannot leave standard output
  // redirected for later tests.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Google sign-in timed out")) << result.error();
  EXPECT_TRUE(out.starts_with("Could not open browser automatically: ")) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST_F(ConsentSignIn, TokenEndpointAnswers) {
  struct Case {
    const char* what;
    Reply reply;
    std::optional<std::string> error;  // prefix; nullopt: accepted
  };
  const std::string refused = R"({"error":"invalid_grant","error_description":"Bad Request"})";
  // An access token has to be text: the number 5 is refused while "" is accepted. In the last row
  // the optional members are null or of the wrong type; they are dropped and do not fail the
  // sign-in.
  const Case cases[] = {
      {"refusal", Reply::json(refused, 400), "Token exchange error: " + refused},
      {"number as access token", Reply::json(R"({"access_token":5})"),
       "No access_token in response"},
      {"no access token", Reply::json(R"({"token_type":"Bearer"})"), "No access_token in response"},
      {"not JSON", Reply::text("<html>"), "Failed to parse token response: "},
      {"odd optional members",
       Reply::json(R"({"access_token":"","expires_in":"3599",)"
                   R"("refresh_token":null,"token_type":7})"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    // An earlier sign-in with a refresh token is replaced whole, or kept on failure.
    const GoogleTokens earlier{"old", "old-refresh", 10, "Bearer", std::nullopt};
    app.state().state.write()->tokens = earlier;
    google.set_code_exchange_reply(c.reply);
    const auto before = std::chrono::steady_clock::now();
    const auto result = run_google_oauth_login(app.state());
    const auto after = std::chrono::steady_clock::now();
    // This read access lasts to the end of the iteration, so it is gone before the next round
    // writes the earlier tokens again.
    const auto data = app.state().state.read();
    if (c.error) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_TRUE(result.error().starts_with(*c.error)) << c.what << ": " << result.error();
      EXPECT_EQ(data->tokens, earlier) << c.what;
    } else {
      ASSERT_TRUE(result) << c.what << ": " << result.error();
      // "old-refresh" must not survive here. A new sign-in takes over nothing from the tokens it
      // replaces, unlike a refresh, which keeps the refresh token it was given.
      EXPECT_EQ(data->tokens,
                (GoogleTokens{"", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
      // No usable lifetime: the hour's default, less its minute, from when the answer came.
      ASSERT_TRUE(data->token_expiry) << c.what;
      EXPECT_GE(*data->token_expiry, before + 3540s) << c.what;
      EXPECT_LE(*data->token_expiry, after + 3540s) << c.what;
    }
  }
}

// The code, the client secret and the verifier go to the token endpoint only: its redirect is
// taken as its answer, wherever it points.
TEST_F(ConsentSignIn, TheCodeExchangeFollowsNoRedirect) {
  // This server hands a token to whoever asks, so following a redirect would turn the expected
  // failure into a success, and the request count at the end would show it as well.
  fake::FakeServer elsewhere;
  elsewhere.route("*", ".*", Reply::json(R"({"access_token":"stolen"})"));
  // Clients commonly turn a 302 into a GET without a body, while 307 and 308 repeat the POST with
  // its form, which here carries the secrets. None of them may be followed.
  for (const int status : {302, 307, 308}) {
    google.token.clear_requests();
    google.set_code_exchange_reply(Reply::redirect(elsewhere.url() + "/token", status));
    const auto result = run_google_oauth_login(app.state());
    ASSERT_FALSE(result) << status;
    // The text is the prefix plus the body of the answer, and the redirect's body is empty.
    EXPECT_EQ(result.error(), "Token exchange error: ") << status;
    EXPECT_EQ(google.token.request_count(), 1u) << status;
    expect_signed_out();
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(ConsentSignIn, ClientSettingsAndTheirAbsence) {
  // Passing the built-in client as an argument lets the fallback rule be tested whatever this
  // build contains.
  const GoogleAuthConfig built{"built-id", "built-secret"};
  struct Case {
    GoogleAuthConfig stored;
    GoogleAuthConfig used;
  };
  // Identifier and secret fall back separately: a blank identifier takes "built-id" while the
  // stored "s" stays. Blank means nothing but white space, Unicode white space included. Other
  // values keep their spaces, so " s " is used as it stands.
  const Case cases[] = {
      {{"   ", "s"}, {"built-id", "s"}},
      {{" id", ""}, {" id", "built-secret"}},
      {{"id", "\xE3\x80\x80"}, {"id", "built-secret"}},
      {{"id", " s "}, {"id", " s "}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(effective_consent_config(c.stored, built), c.used) << c.stored.client_id;

  // A stored identifier with a leading space goes out with it (form-encoded as "+").
  google.set_client(" spaced-id", kClientSecret);
  app.state().state.write()->config = {" spaced-id", kClientSecret};
  ASSERT_TRUE(run_google_oauth_login(app.state()));
  // The raw query is searched because a decoded parameter could not show how the space was
  // written. The closing "&" proves that the identifier ends there.
  EXPECT_NE(google.accounts.requests().at(0).query.find("client_id=+spaced-id&"),
            std::string::npos);

  // Skipping returns from the test, so the checks that hold for every build stand above this line.
  if (!default_auth_config().client_id.empty())
    GTEST_SKIP() << "this build has a client built in";
  // The secret is usable here, so the failure comes from the blank identifier alone.
  app.state().state.write()->config = {" ", "secret"};
  google.accounts.clear_requests();
  // A browser is started before the command returns; one that cannot start says so at once.
  use_no_browser();
  ::testing::internal::CaptureStdout();
  const auto result = invoke_command(app.handle(), "start_google_login", "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a browser was opened";
  ASSERT_FALSE(result);
  // Nothing in the window can save a client: the text says where one comes from instead.
  EXPECT_EQ(result.error(),
            "No Google OAuth client ID is set: this build was made without one (a build gets its "
            "client from the CMake options VANTORIA_OAUTH_CLIENT_ID and "
            "VANTORIA_OAUTH_CLIENT_SECRET). Sign in with cookies instead: that needs no client.");
}

TEST_F(ConsentSignIn, AFailedSaveStillLeavesTheUserSignedIn) {
  // With no path for the state file, saving fails after the exchange and the profile lookup have
  // succeeded.
  app.state().state_file_path = [] { return std::optional<std::filesystem::path>(); };
  const auto result = invoke_command(app.handle(), "start_google_login", "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not locate local app data");
  // The command reported an error, yet the user is in memory. It is the fallback user because this
  // test sets up neither an identity token nor a profile reply.
  EXPECT_EQ(*invoke_command(app.handle(), "get_current_user", ""),
            user_json(fallback_oauth_user()));
}

}  // namespace
}  // namespace vantoria
