/*
 * Drives the `login_with_cookies` command end to end against fake Google servers: pasted cookie
 * text goes in as JSON arguments, and the tests look at the command's result, the requests the
 * fakes recorded, the tokens held in the app state and the bytes of the state file. The fixture
 * points the app at the fakes before each test, so recorded requests are the evidence of what was
 * or was not sent. Inside a test the fakes and the app state live on from one sign-in to the next,
 * so loops over several sign-ins clear whatever they later count or compare.
 */
#include "auth/cookie_login.h"

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "auth/cookie_parsing.h"
#include "auth/request_credentials.h"
#include "net/http_client.h"
#include "state/records_json.h"
#include "support/fake_google_auth.h"
#include "support/test_app.h"

namespace vantoria {
namespace {

using fake::Reply;

// Both values are searched for as raw substrings of the state file, so they have to be texts that
// would not turn up there by chance.
constexpr const char* kSid = "fake-sid-value";
constexpr const char* kSapisid = "Sap1s1dSecretValue/abc";

// Building the arguments with the JSON library escapes the tabs, newlines and quotes of an export,
// so the command decodes exactly the text the test wrote.
std::string payload(std::string_view email, std::string_view cookies) {
  return Json{{"email", email}, {"cookies", cookies}}.dump();
}

// The test framework builds a new fixture for each test, so none of them sees the tokens or
// endpoints another one left behind.
class CookieSignIn : public ::testing::Test {
 protected:
  // The endpoints must be replaced before the first sign-in, since validation sends its request to
  // `endpoints.drive_web`.
  void SetUp() override {
    app.state().endpoints = google.endpoints();
    app.state().http = *net::HttpClient::create();
  }
  // Goes through the command by name instead of calling the login code directly, so argument
  // decoding and the JSON form of the result are tested too.
  CommandResult sign_in(std::string_view email, std::string_view cookies) {
    return invoke_command(app.handle(), "login_with_cookies", payload(email, cookies));
  }
  testing::TestApp app;
  fake::FakeGoogleAuth google;
};

TEST_F(CookieSignIn, EachExportFormatSignsInAndTheSessionWorks) {
  // As a browser exports it: HttpOnly cookies carry "#HttpOnly_" before their domain, and the
  // export holds other sites' cookies too, one of them with Google's name.
  const std::string netscape =
      std::string("# Netscape HTTP Cookie File\n") +
      "#HttpOnly_.google.com\tTRUE\t/\tTRUE\t1999999999\tSID\t" + kSid + "\n" +
      ".google.com\tTRUE\t/\tTRUE\t1999999999\tSAPISID\t" + kSapisid +
      "\n.google.com\tTRUE\t/\tFALSE\t1999999999\tNID\tn\n" +
      "#HttpOnly_.bank.example\tTRUE\t/\tTRUE\t1999999999\tSID\tbank-sid\n" +
      "bank.example\tFALSE\t/\tTRUE\t1999999999\tsession\tbank-session\n";
  // All three texts carry the same SID, SAPISID and NID, so one set of expectations serves the
  // whole loop. The last has no bank cookies, because header text cannot say which site a cookie
  // belongs to; its line break and outer blanks must not end up in names or values.
  const std::string formats[] = {
      Json::array({{{"domain", ".google.com"}, {"name", "SID"}, {"value", kSid}},
                   {{"domain", ".google.com"}, {"name", "SAPISID"}, {"value", kSapisid}},
                   {{"domain", ".google.com"}, {"name", "NID"}, {"value", "n"}},
                   {{"domain", ".bank.example"}, {"name", "SID"}, {"value", "bank-sid"}},
                   {{"domain", "bank.example"}, {"name", "session"}, {"value", "bank-session"}}})
          .dump(2),
      netscape,
      std::string("  SID=") + kSid + "; SAPISID=" + kSapisid + ";\nNID=n  ",
  };
  for (const auto& cookies : formats) {
    // Without clearing, the second format would find two validation requests where exactly one is
    // expected, and index 0 would still be the first format's.
    google.drive_web.clear_requests();
    google.drive_web_api.clear_requests();
    // Taken before the sign-in and compared afterwards: signing in must leave the revision as it
    // was.
    const auto revision = app.state().revision.load();
    const auto result = sign_in("  Ann.Lee@Example.COM ", cookies);
    ASSERT_TRUE(result) << result.error() << "\n" << cookies;
    // Compared as a whole string, so key order and the explicit null picture count. The id and
    // email come from the trimmed, lower-cased address, and the name from its local part:
    // `ann.lee` gives `Ann Lee`.
    EXPECT_EQ(*result, R"({"id":"cookie_ann.lee@example.com","email":"ann.lee@example.com",)"
                       R"("name":"Ann Lee","picture":null,"auth_method":"cookie"})");

    const auto stored = app.state().state.read()->tokens.value();
    EXPECT_EQ(stored.access_token, "");
    EXPECT_EQ(stored.token_type, "Cookie");
    // The condition is false only if both fields are empty, so one check covers the two.
    EXPECT_FALSE(stored.refresh_token || stored.expires_in);
    // Parsed back instead of compared as text, so the order of the cookies does not matter. Had
    // the bank's SID won, the map would show `bank-sid` here.
    EXPECT_EQ(parse_cookie_text(stored.cookies.value()),
              (CookieMap{{"SID", kSid}, {"SAPISID", kSapisid}, {"NID", "n"}}));
    EXPECT_EQ(app.state().revision.load(), revision);

    // One validation request with the cookies and nothing else of a session.
    ASSERT_EQ(google.drive_web.request_count(), 1u);
    const auto check = google.drive_web.requests()[0];
    EXPECT_EQ(check.path, "/drive/my-drive");
    // What is stored is the very header text that was validated, not a second rendering of the
    // cookies.
    EXPECT_EQ(check.header("Cookie"), stored.cookies);
    EXPECT_EQ(check.header("User-Agent"), kBrowserUserAgent);
    EXPECT_EQ(check.header("Accept"),
              "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_FALSE(check.header("Origin") || check.header("Authorization"));
    EXPECT_EQ(check.header("Cookie")->find("bank"), std::string::npos) << *check.header("Cookie");

    // The state file holds no cookie value readable; a restart is still signed in.
    const std::string bytes = testing::read_file(app.state_file());
    for (const char* secret : {kSid, kSapisid})
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    // Read together with the check above: the file does not show the values, yet loading it again
    // must give back equal tokens.
    const auto restarted = app.reloaded();
    EXPECT_EQ(restarted->state.read()->tokens, stored);

    // A Drive web request built from the stored session: the fake recomputes the hash from the
    // SAPISID cookie it received.
    net::Request request;
    request.url = google.endpoints().drive_web_api + "/drive/v2internal/files";
    const auto sent =
        app.state().http->send(apply_drive_auth(request, &stored, app.state().endpoints));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 200) << sent->body;
    // Index 0 is the request just sent, because this fake's list was cleared at the start of the
    // round.
    EXPECT_TRUE(google.check_cookie_session(google.drive_web_api.requests().at(0)));
  }
}

TEST_F(CookieSignIn, RefusedBeforeAnythingIsSent) {
  const std::string web_host = "127.0.0.1";
  struct Case {
    const char* email;
    std::string cookies;
    std::string error;
  };
  // The rows show the order of the checks: a blank email is reported even when the cookies are
  // empty too, and blank cookies get their own message before parsing is judged.
  // `__Secure-1PAPISID` does not count as a session cookie. In the JSON row the raw string holds a
  // `\n` escape, which becomes a real newline only when the JSON is decoded.
  const Case cases[] = {
      {"ann.example.com", "SID=1", "Please enter a valid Google email address."},
      {"   ", "", "Please enter a valid Google email address."},
      {"a@b", " \n\t ", "Please paste your Google Drive cookies."},
      {"a@b", "# nothing but comments\n;;;",
       "No valid cookies found. Please paste valid cookies "
       "in JSON, Netscape, or key=value format."},
      {"a@b", R"([{"name":"SID"}])",
       "No valid cookies found. Please paste valid cookies in "
       "JSON, Netscape, or key=value format."},
      {"a@b", "NID=1; __Secure-1PAPISID=2",
       "Missing Google session cookies (such as SID, HSID, or SAPISID). Please ensure you export "
       "cookies while logged in at " +
           web_host + "."},
      {"a@b", R"({"SID":"line\nbreak"})", "The pasted cookies contain control characters"},
      {"a@b", "SID=a\rb", "The pasted cookies contain control characters"},
  };
  for (const auto& c : cases) {
    const auto result = sign_in(c.email, c.cookies);
    ASSERT_FALSE(result) << c.cookies;
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
  }
  // Counted once after the loop, so a request from any of the cases would show.
  EXPECT_EQ(google.drive_web.request_count(), 0u);
  EXPECT_FALSE(app.state().state.read()->tokens);
  EXPECT_FALSE(std::filesystem::exists(app.state_file()));
}

TEST_F(CookieSignIn, ValidationAnswers) {
  const std::string rejected =
      "Google rejected these cookies (session expired or not signed in). Please log in at "
      "127.0.0.1, export fresh cookies, and try again.";
  const std::string sign_in_page =
      "Google redirected to sign in page. Please ensure you export cookies from an active, "
      "logged-in session on 127.0.0.1.";
  struct Case {
    const char* what;
    std::optional<Reply> reply;  // nullopt: the fake judges the SID itself
    std::string sid;
    std::optional<std::string> error;  // prefix; nullopt: accepted
  };
  // Sign-in text in the body decides for status 200 and 500 alike, while a 404 without such text
  // is accepted. The last reply redirects to the path that was asked for, so following it never
  // ends and the client's failure is reported as a network error.
  const Case cases[] = {
      {"signed out: redirected to the accounts host", std::nullopt, "expired", rejected},
      {"401", Reply::text("", 401), kSid, rejected},
      {"403", Reply::text("", 403), kSid, rejected},
      {"sign-in page text", Reply::text("<title>Sign in - Google Accounts</title>", 200), kSid,
       sign_in_page},
      {"other sign-in text", Reply::text("Use your Google Account", 500), kSid, sign_in_page},
      {"404 without sign-in text", Reply::text("Not Found", 404), kSid, std::nullopt},
      {"redirect loop", Reply::redirect("/drive/my-drive"), kSid,
       "Network error while validating cookies: "},
  };
  for (const auto& c : cases) {
    google.set_my_drive_reply(c.reply);
    // The accepted 404 case leaves tokens behind; without the reset, the redirect loop after it
    // would fail the check that a refused sign-in stores none.
    app.state().state.write()->tokens.reset();
    google.accounts.clear_requests();
    const auto result = sign_in("a@b.c", "SID=" + c.sid);
    if (c.error) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_TRUE(result.error().starts_with(*c.error)) << c.what << ": " << result.error();
      EXPECT_FALSE(app.state().state.read()->tokens) << c.what;
    } else {
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    }
  }
  // The redirect to the accounts host did not carry the cookies there.
  google.set_my_drive_reply(std::nullopt);
  // The loop's first case made the same redirect, but later rounds cleared its record, so the
  // sign-in is repeated here to leave exactly one request to inspect.
  ASSERT_FALSE(sign_in("a@b.c", "SID=expired"));
  ASSERT_EQ(google.accounts.request_count(), 1u);
  EXPECT_FALSE(google.accounts.requests()[0].header("Cookie"));

  // Nothing is expected to listen on port 1, so the connection itself fails. This comes last
  // because later sign-ins in this test would go there as well.
  app.state().endpoints.drive_web = "http://127.0.0.1:1";
  const auto unreachable = sign_in("a@b.c", std::string("SID=") + kSid);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Network error while validating cookies: "));
}

TEST_F(CookieSignIn, ArgumentsAreDecodedFirst) {
  // The email is acceptable, so the missing key is the only thing to report, and the message is
  // compared in full.
  EXPECT_EQ(invoke_command(app.handle(), "login_with_cookies", R"({"email":"a@b"})").error(),
            "command login_with_cookies missing required key cookies");
  EXPECT_EQ(google.drive_web.request_count(), 0u);
}

}  // namespace
}  // namespace vantoria
