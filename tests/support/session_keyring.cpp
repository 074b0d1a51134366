/*
 * Starts a private dbus-daemon and a gnome-keyring-daemon attached to it, and gives both to one
 * object whose destructor stops them. The order is fixed: folders and bus configuration, then the
 * bus, then the address it prints into a pipe, then the keyring daemon, which needs that address
 * in its environment. Last, the bus is polled until the Secret Service is ready, the daemon exits
 * or time runs out. Failures come back as text, and whatever had started is stopped as the
 * half-built object is destroyed.
 */
#include "support/session_keyring.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "support/deadlines.h"

extern char** environ;

namespace vantoria::test {
namespace {

using namespace std::chrono_literals;

// A daemon started on a busy machine may take seconds to answer; one that does not start in time
// leaves its test skipped, so the bound is the tests' event deadline.
constexpr auto kStartTimeout = vantoria::testing::kEventDeadline;

// Closes its descriptor at the end of the scope, so early returns leak nothing; -1 means it holds
// none.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// This process's environment with the given variables replaced or (empty value) removed.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    // The "=" keeps a change to HOME from also dropping a variable such as HOMEPAGE.
    const bool changed = std::any_of(changes.begin(), changes.end(), [&](const auto& change) {
      return text.starts_with(change.first + "=");
    });
    if (!changed)
      out.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty())
      out.push_back(name + "=" + value);
  }
  return out;
}

// argv must not be empty, and argv[0] is a bare program name that spawn() looks up. env is the
// child's whole environment, not an addition to this one.
struct SpawnPlan {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::filesystem::path stdin_file = "/dev/null";
  std::filesystem::path log_file;
  int stdout_fd = -1;  // else stdout goes to the log
};

// fork and exec rather than posix_spawn, for PR_SET_PDEATHSIG: a test that crashes must not leave
// daemons behind.
std::expected<pid_t, std::string> spawn(const SpawnPlan& plan) {
  // Both arrays are built before the fork because the child must not allocate memory. They point
  // into the strings of plan, which execve does not modify, hence the const_cast.
  std::vector<char*> argv;
  for (const auto& arg : plan.argv)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& entry : plan.env)
    env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  // PATH is not consulted; the first folder with an executable match wins. Searching before the
  // fork lets a missing program be reported by name.
  std::string program;
  for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/usr/local/bin"}) {
    const auto candidate = std::filesystem::path(folder) / plan.argv[0];
    if (::access(candidate.c_str(), X_OK) == 0) {
      program = candidate.string();
      break;
    }
  }
  if (program.empty())
    return std::unexpected(plan.argv[0] + " is not installed");
  // O_CLOEXEC closes these two descriptors at exec, while the copies that dup2 makes on 0, 1 and 2
  // lose the flag and stay open.
  const int input = ::open(plan.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
  const int log = ::open(plan.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (input < 0 || log < 0) {
    if (input >= 0)
      ::close(input);
    if (log >= 0)
      ::close(log);
    return std::unexpected("could not open the files for " + plan.argv[0]);
  }
  // Taken before the fork so that the child can notice a parent that died before prctl took
  // effect: getppid() then differs, and the child exits instead of waiting for a signal that will
  // not come.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
      ::_exit(127);
    ::dup2(input, 0);
    ::dup2(plan.stdout_fd >= 0 ? plan.stdout_fd : log, 1);
    ::dup2(log, 2);
    ::execve(program.c_str(), argv.data(), env.data());
    ::_exit(127);
  }
  ::close(input);
  ::close(log);
  if (pid < 0)
    return std::unexpected("could not start " + plan.argv[0]);
  // A pid proves the fork, not the exec: a failed exec shows up later as exit status 127, seen as
  // end of file on the pipe or by has_exited().
  return pid;
}

// Sends SIGTERM, polls for about three seconds, then sends SIGKILL; waitpid reaps the child so
// that no zombie stays. The guard matters because kill() with 0 signals the caller's process group
// and with -1 nearly every process it may reach.
void stop_child(pid_t pid) {
  if (pid <= 0)
    return;
  ::kill(pid, SIGTERM);
  const auto give_up = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid)
      return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// True also means the child was reaped: its pid may be reused, so the caller must forget it. A
// second call for the same child returns false.
bool has_exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Reads byte by byte so that nothing after the newline is consumed. A line cut short by end of
// file or the deadline is dropped.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < give_up) {
    // Slices of 100 ms let the deadline be checked again. A closed write end also wakes poll, and
    // read then returns 0, which ends the wait early.
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0)
      continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1)
      return std::nullopt;
    if (c == '\n')
      return line;
    line += c;
  }
  return std::nullopt;
}

// Calls a method and returns its reply, or nothing on any error.
GVariant* call(GDBusConnection* connection, const char* destination, const char* path,
               const char* interface, const char* method, GVariant* parameters) {
  // The caller must unref the reply; floating parameters from g_variant_new are consumed by the
  // call. The limit of 1000 ms keeps a silent service from blocking the polling loop for long.
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, destination, path, interface, method, parameters,
                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  if (error)
    g_error_free(error);
  return reply;
}

// The daemon owns its name and, when asked to unlock, has a default collection to store into.
bool keyring_ready(GDBusConnection* connection, bool unlocked) {
  bool owned = false;
  if (GVariant* reply =
          call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
               "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"))) {
    gboolean has_owner = FALSE;
    g_variant_get(reply, "(b)", &has_owner);
    g_variant_unref(reply);
    owned = has_owner;
  }
  if (!owned || !unlocked)
    return owned;
  bool has_default = false;
  if (GVariant* reply =
          call(connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
               "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"))) {
    // ReadAlias answers "/" when no collection has the alias. "&o" borrows the string from reply,
    // so it is compared before the unref.
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    has_default = std::string_view(path) != "/";
    g_variant_unref(reply);
  }
  return has_default;
}

// Clears `daemon` when it has exited (and was reaped), so that it is not signalled later.
std::expected<void, std::string> wait_for_keyring(const std::string& address, pid_t& daemon,
                                                  bool unlocked, const std::filesystem::path& log) {
  GError* error = nullptr;
  const auto flags =
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection =
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
  if (!connection) {
    std::string message = fmt::format("could not connect to the test bus: {}", error->message);
    g_error_free(error);
    return std::unexpected(message);
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  std::expected<void, std::string> result =
      std::unexpected("the keyring daemon did not come up in time: " + read_text(log));
  const auto give_up = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < give_up) {
    if (keyring_ready(connection, unlocked)) {
      result = {};
      break;
    }
    // An early exit ends the wait before kStartTimeout. The reference leads to keyring_pid_ in
    // start(), so setting it to -1 makes the destructor skip the reaped process.
    if (has_exited(daemon)) {
      daemon = -1;
      result = std::unexpected("the keyring daemon exited: " + read_text(log));
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return result;
}

}  // namespace

// The bus socket is created inside folder, and Linux limits a Unix socket path to about 107
// characters, so folder must be short.
std::expected<std::unique_ptr<SessionKeyring>, std::string> SessionKeyring::start(
    const std::filesystem::path& folder, bool unlocked) {
  auto keyring = std::make_unique<SessionKeyring>(Passkey{});
  const auto home = folder / "home";
  const auto runtime = folder / "run";
  std::error_code error;
  std::filesystem::create_directories(home, error);
  std::filesystem::create_directories(runtime, error);
  if (error)
    return std::unexpected("could not create " + runtime.string() + ": " + error.message());
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, error);

  // A session bus that only routes messages: no activation directories, so no real service
  // (or a second keyring) can be started behind the test's back.
  const auto config = folder / "bus.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // dbus-daemon reads it.
  std::ofstream(config) << fmt::format(
      R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)",
      (folder / "bus").string());

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected("could not make a pipe");
  UniqueFd address_out(fds[0]);
  UniqueFd address_in(fds[1]);
  SpawnPlan bus;
  bus.argv = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
              "--print-address=1"};
  bus.env = environment_with({{"DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", ""}});
  bus.log_file = folder / "bus.log";
  bus.stdout_fd = address_in.get();
  auto bus_pid = spawn(bus);
  if (!bus_pid)
    return std::unexpected(bus_pid.error());
  keyring->bus_pid_ = *bus_pid;
  // The child holds its own copy. With ours closed, a bus that dies before printing gives
  // read_line() end of file instead of a wait until the deadline.
  address_in.reset();
  auto address = read_line(address_out.get(), kStartTimeout);
  if (!address || address->empty()) {
    return std::unexpected("the test bus did not start: " + read_text(bus.log_file));
  }
  keyring->bus_address_ = *address;

  const auto password = folder / "password";
  std::ofstream(password) << "test-password";
  SpawnPlan daemon;
  daemon.argv = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
  if (unlocked) {
    daemon.argv.emplace_back("--unlock");
    daemon.stdin_file = password;
  }
  daemon.env = environment_with({{"HOME", home.string()},
                                 {"XDG_RUNTIME_DIR", runtime.string()},
                                 {"XDG_DATA_HOME", (home / ".local/share").string()},
                                 {"XDG_CONFIG_HOME", (home / ".config").string()},
                                 {"XDG_CACHE_HOME", (home / ".cache").string()},
                                 {"DBUS_SESSION_BUS_ADDRESS", keyring->bus_address_},
                                 {"DISPLAY", ""},
                                 {"WAYLAND_DISPLAY", ""},
                                 {"GNOME_KEYRING_CONTROL", ""},
                                 {"SSH_AUTH_SOCK", ""}});
  daemon.log_file = folder / "keyring.log";
  auto daemon_pid = spawn(daemon);
  if (!daemon_pid)
    return std::unexpected(daemon_pid.error());
  keyring->keyring_pid_ = *daemon_pid;

  if (auto ready =
          wait_for_keyring(keyring->bus_address_, keyring->keyring_pid_, unlocked, daemon.log_file);
      !ready) {
    return std::unexpected(ready.error());
  }
  return keyring;
}

// Also runs when start() gives up halfway: a process not started or already reaped has pid -1,
// which stop_child() ignores.
SessionKeyring::~SessionKeyring() {
  stop_child(keyring_pid_);
  stop_child(bus_pid_);
}

}  // namespace vantoria::test
