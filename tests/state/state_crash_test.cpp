#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <set>
#include <string>
#include <utility>

#include "platform/data_protection.h"
#include "state/state_loader.h"
#include "support/test_app.h"

extern char** environ;

namespace vantoria {
namespace {

// A smaller state under the sanitizers, whose slow start would otherwise dominate the runs.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kTasks = 2000;
#else
constexpr std::size_t kTasks = 10000;
#endif

// Far more system calls than a save makes: reaching it means the saver never began a new save.
constexpr int kMostCallsInASave = 1000;

// Only against a saver that hangs: each wait is for one system call of a save.
constexpr auto kStopDeadline = std::chrono::seconds(60);
constexpr auto kLookAgain = std::chrono::milliseconds(100);

std::string errno_text() {
  return std::strerror(errno);
}

// Holds SIGCHLD back while alive, so that a wait for the saver can sleep until it stops.
class ChildSignalsHeld {
 public:
  ChildSignalsHeld() {
    sigemptyset(&held_);
    sigaddset(&held_, SIGCHLD);
    ::pthread_sigmask(SIG_BLOCK, &held_, &before_);
  }
  ~ChildSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  ChildSignalsHeld(const ChildSignalsHeld&) = delete;
  ChildSignalsHeld& operator=(const ChildSignalsHeld&) = delete;
  [[nodiscard]] const sigset_t& held() const { return held_; }

 private:
  sigset_t held_;
  sigset_t before_;
};

// Where a traced saver was stopped: at the entry of the call-th system call after a save began.
struct CallStop {
  int call = 0;
  long number = 0;
  // The save had made all its calls: the saver was stopped as it announced the next one.
  bool save_ended = false;
};

// The saver, stopped at will at the entry of a system call of one of its saves. A kill there
// leaves the files exactly as the calls before it left them, and only system calls change them:
// killing it at each call of a save is killing it at every moment that can leave another file.
class TracedSaver {
 public:
  TracedSaver(const std::filesystem::path& folder, bool expose_key) {
    if (auto started = start(folder, expose_key); !started)
      problem_ = started.error();
  }
  ~TracedSaver() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait_for_change();
    }
    if (output_ >= 0)
      ::close(output_);
  }
  TracedSaver(const TracedSaver&) = delete;
  TracedSaver& operator=(const TracedSaver&) = delete;

  [[nodiscard]] const std::optional<std::string>& problem() const { return problem_; }

  // Runs the saver to the start of its next save, then on to the entry of that save's call-th
  // system call, or to the start of the save after it if that comes first.
  std::expected<CallStop, std::string> run_to_call(int call) {
    bool in_save = false;
    int made = 0;
    for (;;) {
      auto entry = next_call_entry();
      if (!entry)
        return std::unexpected(entry.error());
      const bool announces_save =
          entry->entry.nr == SYS_write && entry->entry.args[0] == STDOUT_FILENO;
      if (!in_save) {
        in_save = announces_save;
        continue;
      }
      if (announces_save || made == call)
        return CallStop{made, static_cast<long>(entry->entry.nr), announces_save};
      ++made;
    }
  }

  // Kills the saver where it stands and waits until it is gone.
  std::expected<void, std::string> kill() {
    if (::kill(pid_, SIGKILL) != 0)
      return std::unexpected("could not kill the saver: " + errno_text());
    auto status = wait_for_change();
    if (!status)
      return std::unexpected(status.error());
    pid_ = -1;
    if (!WIFSIGNALED(*status) || WTERMSIG(*status) != SIGKILL)
      return std::unexpected("the saver ended otherwise than by the kill");
    return {};
  }

 private:
  // Starts the saver, waits until it has written its first complete file and takes hold of it.
  std::expected<void, std::string> start(const std::filesystem::path& folder, bool expose_key) {
    const std::string program = std::string(VANTORIA_TEST_PROGRAMS_DIR) + "/state_save_loop";
    std::string folder_arg = folder.string();
    std::string tasks_arg = std::to_string(kTasks);
    std::string expose_arg = "expose-key";
    char* argv[] = {const_cast<char*>(program.c_str()), folder_arg.data(), tasks_arg.data(),
                    expose_key ? expose_arg.data() : nullptr, nullptr};
    int out[2];
    if (::pipe(out) != 0)
      return std::unexpected("no pipe: " + errno_text());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Not the test's held SIGCHLD.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    // Kept open while the saver lives: its announcements must not meet a closed pipe.
    output_ = out[0];
    if (spawned != 0)
      return std::unexpected(std::string("could not start the saver: ") + std::strerror(spawned));
    pid_ = pid;
    char byte = 0;
    if (::read(output_, &byte, 1) != 1)
      return std::unexpected("the saver ended before its first save");
    if (::ptrace(PTRACE_SEIZE, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
      return std::unexpected("could not trace the saver: " + errno_text());
    if (::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0)
      return std::unexpected("could not stop the saver: " + errno_text());
    auto status = wait_for_change();
    if (!status)
      return std::unexpected(status.error());
    if (!WIFSTOPPED(*status))
      return std::unexpected("the saver ended instead of stopping");
    stop_signal_ = 0;
    return {};
  }

  // Resumes the saver until it stops at the entry of a system call, and tells which call.
  std::expected<__ptrace_syscall_info, std::string> next_call_entry() {
    for (;;) {
      if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, stop_signal_) != 0)
        return std::unexpected("could not resume the saver: " + errno_text());
      stop_signal_ = 0;
      auto status = wait_for_change();
      if (!status)
        return std::unexpected(status.error());
      if (!WIFSTOPPED(*status)) {
        pid_ = -1;
        return std::unexpected("the saver ended by itself");
      }
      if (WSTOPSIG(*status) != (SIGTRAP | 0x80)) {
        // A signal of its own is delivered on resuming; the stop that tracing made is not.
        if ((*status >> 16) == 0)
          stop_signal_ = WSTOPSIG(*status);
        continue;
      }
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0)
        return std::unexpected("could not read the saver's system call: " + errno_text());
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY)
        return info;
    }
  }

  // The saver's next stop or end, within the deadline.
  std::expected<int, std::string> wait_for_change() {
    const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
    for (;;) {
      int status = 0;
      const pid_t changed = ::waitpid(pid_, &status, WNOHANG);
      if (changed == pid_)
        return status;
      if (changed < 0)
        return std::unexpected("could not wait for the saver: " + errno_text());
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero())
        return std::unexpected("the saver neither stopped nor ended within the deadline");
      // Woken by the saver's SIGCHLD; the waitpid above sees what it reports. Bounded, so that a
      // signal taken by another thread only delays the next look.
      const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::min<std::chrono::steady_clock::duration>(left, kLookAgain))
                                   .count();
      const timespec wait{static_cast<time_t>(nanoseconds / 1'000'000'000),
                          static_cast<long>(nanoseconds % 1'000'000'000)};
      (void)::sigtimedwait(&signals_.held(), nullptr, &wait);
    }
  }

  ChildSignalsHeld signals_;
  pid_t pid_ = -1;
  int output_ = -1;
  int stop_signal_ = 0;
  std::optional<std::string> problem_;
};

void expect_complete_state(const std::filesystem::path& folder) {
  AppState loaded;
  loaded.state_file_path = [&] { return std::optional(folder / "state.json"); };
  loaded.secrets = std::make_shared<SecretProtector>(folder, KeyBackend::key_file_only);
  load_state(loaded);
  auto data = loaded.state.read();
  ASSERT_EQ(data->downloads.size(), kTasks);
  ASSERT_TRUE(data->tokens);
  EXPECT_EQ(data->tokens->access_token, "access");
}

// Killing the saver at any moment of a save must leave a state file that loads in full, signed
// in: also when every save replaces a key found open to others. Each run kills one saver at the
// next system call of a save, until a run finds the save over; every run starts from what the
// kills before it left.
TEST(StateCrash, KilledWhileSavingAlwaysLeavesACompleteFile) {
  for (const bool expose_key : {false, true}) {
    SCOPED_TRACE(expose_key ? "the key replaced by every save" : "plain saves");
    testing::TempFolder folder;
    std::set<long> calls_cut;
    bool save_ended = false;
    for (int call = 0; !save_ended; ++call) {
      SCOPED_TRACE("killed before system call " + std::to_string(call) + " of a save");
      ASSERT_LT(call, kMostCallsInASave) << "the saver never began another save";
      TracedSaver saver(folder.path(), expose_key);
      ASSERT_FALSE(saver.problem()) << *saver.problem();
      auto stop = saver.run_to_call(call);
      ASSERT_TRUE(stop) << stop.error();
      save_ended = stop->save_ended;
      if (!save_ended)
        calls_cut.insert(stop->number);
      auto killed = saver.kill();
      ASSERT_TRUE(killed) << killed.error();
      expect_complete_state(folder.path());
      if (HasFatalFailure())
        return;
    }
    // The kills were inside the save: before and after its writing, its flush and its rename.
    EXPECT_TRUE(calls_cut.contains(SYS_write));
    EXPECT_TRUE(calls_cut.contains(SYS_fsync));
    EXPECT_TRUE(calls_cut.contains(SYS_rename) || calls_cut.contains(SYS_renameat) ||
                calls_cut.contains(SYS_renameat2));
  }
}

}  // namespace
}  // namespace vantoria
