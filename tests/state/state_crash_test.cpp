#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "platform/data_protection.h"
#include "state/state_loader.h"
#include "support/test_app.h"

extern char** environ;

namespace vantoria {
namespace {

constexpr std::size_t kTasks = 10000;

pid_t start_save_loop(const std::filesystem::path& folder) {
  const std::string program = std::string(VANTORIA_TEST_PROGRAMS_DIR) + "/state_save_loop";
  std::string folder_arg = folder.string();
  std::string tasks_arg = std::to_string(kTasks);
  char* argv[] = {const_cast<char*>(program.c_str()), folder_arg.data(), tasks_arg.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  return pid;
}

// Killing the saver at any moment must leave a state file that loads in full.
TEST(StateCrash, KilledWhileSavingAlwaysLeavesACompleteFile) {
  testing::TempFolder folder;
  const auto state_file = folder.path() / "state.json";
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 80'000);
  int kills_after_first_save = 0;
  for (int run = 0; run < 100; ++run) {
    const pid_t pid = start_save_loop(folder.path());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended by itself in run " << run;
    if (!std::filesystem::exists(state_file))
      continue;  // killed before its first save
    ++kills_after_first_save;

    AppState loaded;
    loaded.state_file_path = [&] { return std::optional(state_file); };
    loaded.secrets = std::make_shared<SecretProtector>(folder.path(), KeyBackend::key_file_only);
    load_state(loaded);
    auto data = loaded.state.read();
    ASSERT_EQ(data->downloads.size(), kTasks) << "run " << run;
    ASSERT_TRUE(data->tokens) << "run " << run;
    EXPECT_EQ(data->tokens->access_token, "access");
  }
  EXPECT_GT(kills_after_first_save, 50);
}

}  // namespace
}  // namespace vantoria
