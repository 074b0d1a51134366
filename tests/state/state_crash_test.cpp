#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <utility>

#include "platform/data_protection.h"
#include "state/state_loader.h"
#include "support/test_app.h"

extern char** environ;

namespace vantoria {
namespace {

// A smaller state under the sanitizers, whose slow start would otherwise dominate the 100 runs.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kTasks = 2000;
#else
constexpr std::size_t kTasks = 10000;
#endif

// Starts the saver and returns once it has written its first complete file.
pid_t start_save_loop(const std::filesystem::path& folder, bool expose_key) {
  const std::string program = std::string(VANTORIA_TEST_PROGRAMS_DIR) + "/state_save_loop";
  std::string folder_arg = folder.string();
  std::string tasks_arg = std::to_string(kTasks);
  std::string expose_arg = "expose-key";
  char* argv[] = {const_cast<char*>(program.c_str()), folder_arg.data(), tasks_arg.data(),
                  expose_key ? expose_arg.data() : nullptr, nullptr};
  int ready[2];
  if (::pipe(ready) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  char byte = 0;
  const bool started = rc == 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return started ? pid : -1;
}

// Killing the saver at any moment must leave a state file that loads in full, signed in: also when
// every save replaces a key found open to others.
TEST(StateCrash, KilledWhileSavingAlwaysLeavesACompleteFile) {
  // Each start after a kill with a key to replace saves once more, hence fewer runs there.
  for (const auto& [expose_key, runs] : {std::pair{false, 100}, std::pair{true, 50}}) {
    SCOPED_TRACE(expose_key ? "the key replaced by every save" : "plain saves");
    testing::TempFolder folder;
    const auto state_file = folder.path() / "state.json";
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 30'000);
    for (int run = 0; run < runs; ++run) {
      const pid_t pid = start_save_loop(folder.path(), expose_key);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended by itself in run " << run;

      AppState loaded;
      loaded.state_file_path = [&] { return std::optional(state_file); };
      loaded.secrets = std::make_shared<SecretProtector>(folder.path(), KeyBackend::key_file_only);
      load_state(loaded);
      auto data = loaded.state.read();
      ASSERT_EQ(data->downloads.size(), kTasks) << "run " << run;
      ASSERT_TRUE(data->tokens) << "run " << run;
      EXPECT_EQ(data->tokens->access_token, "access");
    }
  }
}

}  // namespace
}  // namespace vantoria
