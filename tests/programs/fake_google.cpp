// Runs the fake Google servers as a process of their own, for tests that start the real
// application: it prints one JSON line with the VANTORIA_*_URL variables that point the app at
// them, then serves until its standard input closes or it gets SIGTERM/SIGINT. A test that dies
// closes the pipe, so the fakes never outlive it.
//
// Options:
//   --client-id ID, --client-secret SECRET   the OAuth client the token endpoint accepts
//   --sid VALUE                              the SID cookie the "My Drive" page sees as signed in
//   --id-token PAYLOAD_JSON                  the code exchange answers an ID token with these
//   claims
//   --profile SOURCE=JSON                    a profile source (openid, oauth2, about) answers JSON
//   --deny-consent                           the consent page answers error=access_denied
//
// Each line on standard input is a question, answered with one JSON line:
//   status   {"access_token":..., "refresh_token":..., "requests":{"accounts":N, ...}}

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "net/endpoints.h"
#include "support/fake_google_auth.h"

namespace {

using namespace vantoria;
using Json = nlohmann::json;

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

struct Options {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> sid;
  std::optional<std::string> id_token_claims;
  std::vector<std::pair<fake::ProfileSource, std::string>> profiles;
  bool deny_consent = false;
};

std::optional<fake::ProfileSource> profile_source(std::string_view name) {
  if (name == "openid")
    return fake::ProfileSource::openid_userinfo;
  if (name == "oauth2")
    return fake::ProfileSource::oauth2_userinfo;
  if (name == "about")
    return fake::ProfileSource::drive_about;
  return std::nullopt;
}

std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--deny-consent") {
      options.deny_consent = true;
      continue;
    }
    constexpr std::string_view kWithValue[] = {"--client-id", "--client-secret", "--sid",
                                               "--id-token", "--profile"};
    if (std::ranges::find(kWithValue, name) == std::end(kWithValue))
      return std::unexpected(fmt::format("unknown option {}", name));
    if (i + 1 >= argc)
      return std::unexpected(fmt::format("{} needs a value", name));
    std::string value = argv[++i];
    if (name == "--client-id") {
      options.client_id = std::move(value);
    } else if (name == "--client-secret") {
      options.client_secret = std::move(value);
    } else if (name == "--sid") {
      options.sid = std::move(value);
    } else if (name == "--id-token") {
      options.id_token_claims = std::move(value);
    } else {
      const auto eq = value.find('=');
      const auto source = profile_source(std::string_view(value).substr(0, eq));
      if (eq == std::string::npos || !source)
        return std::unexpected("--profile takes openid=JSON, oauth2=JSON or about=JSON");
      options.profiles.emplace_back(*source, value.substr(eq + 1));
    }
  }
  return options;
}

void configure(fake::FakeGoogleAuth& auth, const Options& options) {
  if (options.client_id || options.client_secret) {
    auth.set_client(options.client_id.value_or(""), options.client_secret.value_or(""));
  }
  if (options.sid)
    auth.set_signed_in_sid(*options.sid);
  if (options.id_token_claims)
    auth.set_id_token(fake::make_id_token(*options.id_token_claims));
  for (const auto& [source, body] : options.profiles)
    auth.set_profile_reply(source, fake::Reply::json(body));
  auth.set_consent_denied(options.deny_consent);
}

// The variables of every role that has a fake; a role left out keeps the app's default.
Json environment_of(const net::Endpoints& endpoints) {
  return {{"VANTORIA_ACCOUNTS_URL", endpoints.accounts},
          {"VANTORIA_OAUTH_TOKEN_URL", endpoints.oauth_token},
          {"VANTORIA_OPENID_URL", endpoints.openid},
          {"VANTORIA_GOOGLE_API_URL", endpoints.google_api},
          {"VANTORIA_DRIVE_WEB_API_URL", endpoints.drive_web_api},
          {"VANTORIA_DRIVE_WEB_URL", endpoints.drive_web}};
}

Json status_of(const fake::FakeGoogleAuth& auth) {
  return {{"access_token", auth.last_access_token()},
          {"refresh_token", auth.last_refresh_token()},
          {"requests",
           {{"accounts", auth.accounts.request_count()},
            {"token", auth.token.request_count()},
            {"openid", auth.openid.request_count()},
            {"google_api", auth.google_api.request_count()},
            {"drive_web", auth.drive_web.request_count()},
            {"drive_web_api", auth.drive_web_api.request_count()}}}};
}

void print_line(const Json& value) {
  std::fputs((value.dump() + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Answers the questions on standard input until it closes or a stop signal arrives.
void serve(int signal_fd, const fake::FakeGoogleAuth& auth) {
  std::string pending;
  for (;;) {
    pollfd fds[] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[1].revents & POLLIN)
      return;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0)
      return;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string question = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (question == "status")
        print_line(status_of(auth));
      else
        print_line({{"error", "unknown question: " + question}});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "fake_google: %s\n", options.error().c_str());
    return 2;
  }
  // Blocked before any server thread exists, so that every thread inherits the mask and the
  // signals reach only the signalfd.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const UniqueFd signal_fd(::signalfd(-1, &stop_signals, SFD_CLOEXEC));
  if (signal_fd.get() < 0) {
    std::fprintf(stderr, "fake_google: signalfd: %s\n", std::strerror(errno));
    return 1;
  }

  fake::FakeGoogleAuth auth;
  configure(auth, *options);
  print_line(environment_of(auth.endpoints()));
  serve(signal_fd.get(), auth);
  return 0;
}
