/*
 * Runs commands by name with JSON text, directly or through the call that answers by callback, and
 * pins the exact answers and error texts. Tests that run commands build an app of their own and
 * look at its state and state file afterwards. The tests for the download folder also change the
 * process environment, and the last one moves that into a forked child, because it gives up root
 * for good.
 */
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include <fmt/format.h>

#include "downloader/download_commands.h"
#include "state/state_file.h"
#include "support/deadlines.h"
#include "support/test_app.h"
#include "support/thread_gate.h"

namespace vantoria {
namespace {

using testing::TestApp;

// Near misses only: a trailing space, a capital letter, an empty name and a mere prefix.
TEST(CommandTable, NamesAreMatchedExactly) {
  TestApp app;
  for (std::string_view name : {"get_transfer_snapshot ", "Get_transfer_snapshot", "", "get_"}) {
    // False means that the name is unknown, and then the callback must not run at all, hence the
    // `FAIL()` in it.
    EXPECT_FALSE(handle_invoke(app.handle(), name, "{}", [](CommandResult) { FAIL(); })) << name;
    EXPECT_EQ(invoke_command(app.handle(), name, "{}").error(), unknown_command_error(name));
  }
}

TEST(CommandTable, ACommandWhoseThreadCannotStartAnswersAnErrorOnce) {
  testing::ThreadGate gate;
  TestApp app(&gate.executor());
  gate.refuse(true);
  std::vector<CommandResult> answers;
  // True although no thread can start: the name is known, so the failure has to arrive as the
  // command's answer.
  EXPECT_TRUE(handle_invoke(app.handle(), "get_transfer_snapshot", R"({"lastRevision":0})",
                            [&answers](CommandResult r) { answers.push_back(std::move(r)); }));
  // Read without waiting, so the answer must have been given before `handle_invoke` returned.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error(), "command get_transfer_snapshot failed: could not start a thread: " +
                                    std::string(testing::ThreadGate::kReason));

  // Once threads start again, commands run as before.
  gate.refuse(false);
  std::promise<CommandResult> later;
  EXPECT_TRUE(handle_invoke(app.handle(), "get_max_concurrent_downloads", "{}",
                            [&later](CommandResult r) { later.set_value(std::move(r)); }));
  auto answer = later.get_future();
  ASSERT_TRUE(testing::ready_within(answer));
  EXPECT_EQ(answer.get(), "4");
}

TEST(CommandTable, EveryNameIsRegisteredOnce) {
  std::set<std::string_view> names;
  // `insert` reports false for a name already in the set, which is how a duplicate shows.
  for (const auto& entry : command_table())
    EXPECT_TRUE(names.insert(entry.name).second);
}

TEST(CommandTable, ArgumentDecoding) {
  TestApp app;
  struct Case {
    const char* payload;
    const char* error;  // nullptr: accepted
  };
  // The accepted cases are the two ends of the range, 0 and 2^64 - 1, the latter with an unknown
  // key that is ignored. An empty payload counts as an empty object and a null as a missing key,
  // while 5.0 is refused although its value is whole.
  const Case cases[] = {
      {R"({"revision":0})", nullptr},
      {R"({"revision":18446744073709551615,"extra":"ignored"})", nullptr},
      {R"({})", "command get_transfer_snapshot missing required key revision"},
      {"", "command get_transfer_snapshot missing required key revision"},
      {R"({"revision":null})", "command get_transfer_snapshot missing required key revision"},
      {R"({"revision":-1})",
       "invalid args `revision` for command `get_transfer_snapshot`: invalid value: integer `-1`, "
       "expected u64"},
      {R"({"revision":1.5})",
       "invalid args `revision` for command `get_transfer_snapshot`: invalid type: floating point "
       "`1.5`, expected u64"},
      {R"({"revision":5.0})",
       "invalid args `revision` for command `get_transfer_snapshot`: invalid type: floating point "
       "`5.0`, expected u64"},
      {R"({"revision":"1"})",
       "invalid args `revision` for command `get_transfer_snapshot`: invalid type: string \"1\", "
       "expected u64"},
  };
  for (const auto& c : cases) {
    auto result = invoke_command(app.handle(), "get_transfer_snapshot", c.payload);
    if (c.error) {
      // An assertion that ends the test, since reading the error of a successful result is
      // undefined.
      ASSERT_FALSE(result) << c.payload;
      EXPECT_EQ(result.error(), c.error);
    } else {
      // The text after `<<` is evaluated only on failure, when there is an error to read.
      EXPECT_TRUE(result) << c.payload << ": " << result.error();
    }
  }
  EXPECT_EQ(invoke_command(app.handle(), "open_local_path", R"({"path":5})").error(),
            "invalid args `path` for command `open_local_path`: invalid type: integer `5`, "
            "expected a string");
}

TEST(CommandTable, HandleInvokeAnswersOnceOnAnotherThread) {
  std::promise<CommandResult> answer;
  auto answered = answer.get_future();
  const auto caller = std::this_thread::get_id();
  std::atomic<int> calls = 0;
  std::thread::id answered_on;
  // Made after what the answer writes to, so that its end waits for a late answer first.
  TestApp app;
  ASSERT_TRUE(handle_invoke(app.handle(), "get_transfer_snapshot", R"({"revision":1})",
                            [&](CommandResult r) {
                              // Written before `set_value` and read after `get`, so the promise
                              // orders the two threads and the id needs no atomic.
                              answered_on = std::this_thread::get_id();
                              // A second `set_value` would throw on the command's thread; counting
                              // instead lets the test report a second answer as a plain failure.
                              if (++calls == 1)
                                answer.set_value(std::move(r));
                            }));
  ASSERT_TRUE(testing::ready_within(answered));
  EXPECT_EQ(*answered.get(), "null");
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(answered_on != caller);
}

// Values are stored as given: the spaces around the id stay, an empty secret is accepted and the
// unknown key "x" is dropped.
TEST(AccountCommands, SaveAuthConfigStoresWhatItIsGiven) {
  TestApp app;
  const auto revision = app.state().revision.load();
  ASSERT_TRUE(invoke_command(app.handle(), "save_auth_config",
                             R"({"config":{"client_id":"  id  ","client_secret":"","x":1}})"));
  EXPECT_EQ(*invoke_command(app.handle(), "get_auth_config", ""),
            R"({"client_id":"  id  ","client_secret":""})");
  // The file is read as well, to show that the config was saved and not just held in memory.
  EXPECT_NE(testing::read_file(app.state_file()).find(R"("client_id":"  id  ")"),
            std::string::npos);

  // The config may also be an array, taken by position: the id first, then the secret.
  ASSERT_TRUE(invoke_command(app.handle(), "save_auth_config", R"({"config":["a","b"]})"));
  EXPECT_EQ(*invoke_command(app.handle(), "get_auth_config", ""),
            R"({"client_id":"a","client_secret":"b"})");
  // Refused are an array one short or one too long, an object without the secret, a plain string,
  // a missing config and a repeated key.
  for (const char* bad : {R"({"config":["a"]})", R"({"config":["a","b","c"]})",
                          R"({"config":{"client_id":"a"}})", R"({"config":"a"})", R"({})",
                          R"({"config":{"client_id":"a","client_id":"b","client_secret":"c"}})"}) {
    EXPECT_FALSE(invoke_command(app.handle(), "save_auth_config", bad)) << bad;
  }
  // The refused calls must leave the last accepted config in place.
  EXPECT_EQ(*invoke_command(app.handle(), "get_auth_config", ""),
            R"({"client_id":"a","client_secret":"b"})");
  // Neither accepted nor refused saves move the revision.
  EXPECT_EQ(app.state().revision.load(), revision);
}

TEST(AccountCommands, LogoutClearsTheSignInAndKeepsTheRest) {
  TestApp app;
  EXPECT_EQ(*invoke_command(app.handle(), "get_current_user", ""), "null");
  {
    // The inner block ends the write access before the next command reads the state.
    auto data = app.state().state.write();
    data->tokens = GoogleTokens{"", std::nullopt, std::nullopt, "Cookie", "SID=1"};
    data->user = GoogleUser{"cookie_a@b.c", "a@b.c", "a", std::nullopt, "cookie"};
    data->token_expiry = std::chrono::steady_clock::now();
    // The part of the state that has to survive the logout.
    data->downloads = {testing::sample_download("d")};
  }
  EXPECT_EQ(
      *invoke_command(app.handle(), "get_current_user", ""),
      R"({"id":"cookie_a@b.c","email":"a@b.c","name":"a","picture":null,"auth_method":"cookie"})");
  const auto revision = app.state().revision.load();
  EXPECT_EQ(*invoke_command(app.handle(), "logout_google", ""), "null");
  EXPECT_EQ(*invoke_command(app.handle(), "get_current_user", ""), "null");
  auto data = app.state().state.read();
  EXPECT_FALSE(data->tokens);
  EXPECT_FALSE(data->token_expiry);
  EXPECT_EQ(data->downloads.size(), 1u);
  EXPECT_EQ(app.state().revision.load(), revision);
  // The cleared sign-in has to reach the file too, or it would return at the next start.
  EXPECT_NE(testing::read_file(app.state_file()).find(R"("tokens":null,"user":null)"),
            std::string::npos);
}

TEST(CoreCommands, OpenLocalPathRefusesAnythingButALocalPath) {
  TestApp app;
  // An unknown scheme, a network share and a mail link that names an attachment; all get the same
  // refusal, with the text quoted back.
  for (const char* path : {"no-such-scheme:x", "smb://server/share", "mailto:a@b.c?attach=/x"}) {
    // The doubled braces are fmt's way of writing single ones, so the payload reads
    // {"path":"..."}.
    auto result =
        invoke_command(app.handle(), "open_local_path", fmt::format(R"({{"path":"{}"}})", path));
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), fmt::format("Failed to open path: Only an absolute local path can "
                                          "be opened, not \"{}\"",
                                          path));
  }
}

TEST(CoreCommands, DefaultDownloadDirFollowsTheUserDirs) {
  TestApp app;
  testing::TempFolder home;
  std::filesystem::create_directories(home.path() / ".config");
  testing::write_file(home.path() / ".config" / "user-dirs.dirs",
                      "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  // The environment belongs to the whole process, so the old value is kept and put back at the end
  // for the tests that follow.
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.path().c_str(), 1);
  // With both variables gone, the settings file is looked for in ".config" below the temporary
  // home and no variable names the folder directly.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DOWNLOAD_DIR");
  EXPECT_EQ(*invoke_command(app.handle(), "get_default_download_dir", ""),
            "\"" + (home.path() / "Fetched").string() + "\"");
  // Without the file the answer falls back to "Downloads" in the home folder. The same app is
  // asked again, so the answer must be worked out anew on each call.
  std::filesystem::remove(home.path() / ".config" / "user-dirs.dirs");
  EXPECT_EQ(*invoke_command(app.handle(), "get_default_download_dir", ""),
            "\"" + (home.path() / "Downloads").string() + "\"");
  setenv("HOME", old_home.c_str(), 1);
}

// An account without a home folder, and no XDG folders: an error, never a shared folder.
TEST(CoreCommands, DefaultDownloadDirIsAnErrorWhenNothingIsKnown) {
  constexpr uid_t kNoAccount = 54'321;
  // Only root may switch to an arbitrary user id, so elsewhere the test is skipped rather than
  // failed.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root, to run as a user id that has no home folder";
  // If the id had an account, its home folder could supply an answer and the error would not
  // appear.
  ASSERT_EQ(::getpwuid(kNoAccount), nullptr) << "user id " << kNoAccount << " exists here";
  TestApp app;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The switch of user cannot be undone, so a child makes it and reports through the pipe while
  // the parent keeps its rights.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // Removed in the child only; the parent's environment stays as it was.
    for (const char* name : {"HOME", "XDG_DOWNLOAD_DIR", "XDG_CONFIG_HOME"})
      ::unsetenv(name);
    // A failed switch is written into the output, so the final comparison fails and shows the
    // reason.
    std::string out = ::setuid(kNoAccount) == 0 ? "" : "setuid failed";
    for (const char* command : {"get_default_download_dir", "download_file_from_explorer"}) {
      const auto answer =
          invoke_command(app.handle(), command, R"({"fileId":"F1","name":"a.txt","size":1})");
      out += answer ? "ok:" + *answer : "error:" + answer.error();
      out += '\n';
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  // One deadline for the whole answer, not a fresh one for each read.
  const auto deadline = std::chrono::steady_clock::now() + testing::kEventDeadline;
  bool in_time = true;
  for (;;) {
    // Rounded up, so that a last fraction of a millisecond does not become zero and end the wait
    // early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fds[0], POLLIN, 0};
    int ready = 0;
    do
      ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
    while (ready < 0 && errno == EINTR);
    in_time = ready > 0;
    // Zero bytes with the pipe ready means its end: the child has exited and the parent closed its
    // own write end before reading. Running out of time leaves the loop the same way, and
    // `in_time` tells the two apart.
    const ssize_t n = in_time ? ::read(fds[0], buffer, sizeof buffer) : 0;
    if (n <= 0)
      break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // A child that hangs is killed first, or `waitpid` would block. The time is asserted only after
  // the child has been collected, so none is left behind.
  if (!in_time)
    ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(in_time) << "the child did not answer in time";
  const std::string error = fmt::format("error:{}\n", kNoDownloadsFolder);
  // One line for each of the two commands, both with the same error.
  EXPECT_EQ(out, error + error);
}

}  // namespace
}  // namespace vantoria
