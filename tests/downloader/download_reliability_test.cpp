// The engine killed (SIGKILL) at random moments while it downloads a large file through a
// connection that drops at random: every restart resumes from the partial file, and the file at
// the destination is either absent or the whole, right file.
//
// VANTORIA_RELIABILITY_RUNS and VANTORIA_RELIABILITY_MIB change the number of runs (50) and the
// file size (64 MiB; 32 MiB in sanitizer builds, where every byte costs many times more).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "support/child_process.h"
#include "support/fake_drive_downloads.h"
#include "support/fake_server.h"
#include "support/temp_folder.h"

namespace vantoria {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kDefaultMiB = 32;
#else
constexpr std::size_t kDefaultMiB = 64;
#endif

using testing::ChildProcess;
using testing::env_number;
using testing::sha256_of_file;

TEST(DownloadReliability, KilledAtRandomMomentsWithRandomDropsAlwaysEndsWithTheRightFile) {
  const std::size_t runs = env_number("VANTORIA_RELIABILITY_RUNS", 50);
  const std::size_t size = env_number("VANTORIA_RELIABILITY_MIB", kDefaultMiB) * 1024 * 1024;
  fake::FakeServer content;
  const auto bytes = fake::make_file_bytes(size, 7);
  const std::string expected_hash = testing::sha256_hex(*bytes);
  fake::FakeDriveDownloads drive({nullptr, nullptr, nullptr, &content},
                                 [&](std::string_view) -> std::optional<fake::DownloadableFile> {
                                   return fake::DownloadableFile{bytes, true, false};
                                 });
  std::mutex rng_mutex;
  std::mt19937_64 rng(20261215);
  drive.fault_each([&](const fake::RecordedRequest&) -> std::optional<fake::DownloadFault> {
    const std::scoped_lock lock(rng_mutex);
    if (rng() % 3 != 0)
      return std::nullopt;
    fake::DownloadFault fault;
    fault.drop_after = static_cast<std::size_t>(rng() % (size / 2));
    return fault;
  });
  const std::vector<std::string> env = {
      "VANTORIA_DRIVE_CONTENT_URL=" + content.url(),
      // Nothing else may be reached: the child is signed out and uses the public route only.
      "VANTORIA_GOOGLE_API_URL=http://127.0.0.1:9",
      "VANTORIA_DRIVE_WEB_API_URL=http://127.0.0.1:9",
      "VANTORIA_DRIVE_WEB_URL=http://127.0.0.1:9",
  };
  const std::string program = std::string(VANTORIA_TEST_PROGRAMS_DIR) + "/download_crash_child";
  // No run may take this long, even on a loaded machine; a child that does is stuck.
  constexpr auto kRunLimit = std::chrono::minutes(3);

  const auto run_once = [&](const fs::path& root,
                            std::optional<std::chrono::milliseconds> kill_after) {
    const fs::path dest = root / "out" / "big.bin";
    const std::vector<std::string> args = {program, (root / "state").string(), "file-1",
                                           dest.string()};
    fs::create_directories(root / "state");
    ChildProcess child(args, env);
    EXPECT_TRUE(child.started());
    if (kill_after) {
      std::this_thread::sleep_for(*kill_after);
      child.kill();
    }
    return child.wait(kRunLimit);
  };

  // Kill moments are drawn from how long one whole download takes on this machine, now.
  std::chrono::milliseconds measured{};
  {
    testing::TempFolder folder;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(run_once(folder.path(), std::nullopt), 0);
    measured = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
  }

  std::size_t killed_mid_download = 0;
  for (std::size_t run = 0; run < runs; ++run) {
    SCOPED_TRACE(fmt::format("run {}", run));
    testing::TempFolder folder;
    const fs::path dest = folder.path() / "out" / "big.bin";
    std::chrono::milliseconds kill_after{};
    {
      const std::scoped_lock lock(rng_mutex);
      kill_after = std::chrono::milliseconds(rng() % (measured.count() + 1));
    }
    ASSERT_NE(run_once(folder.path(), kill_after), std::nullopt);
    if (fs::exists(dest)) {
      // Placed before the kill: then it must be the whole file.
      ASSERT_EQ(fs::file_size(dest), size);
      ASSERT_EQ(sha256_of_file(dest), expected_hash);
    } else {
      ++killed_mid_download;
    }
    ASSERT_EQ(run_once(folder.path(), std::nullopt), 0);
    ASSERT_TRUE(fs::exists(dest));
    ASSERT_EQ(sha256_of_file(dest), expected_hash);
    // The partial file became the destination; nothing is left beside it.
    for (const auto& entry : fs::directory_iterator(dest.parent_path()))
      EXPECT_EQ(entry.path().filename(), "big.bin");
  }
  RecordProperty("killed_mid_download", static_cast<int>(killed_mid_download));
  std::printf("one download took %lld ms; %zu of %zu runs were killed before it was complete\n",
              static_cast<long long>(measured.count()), killed_mid_download, runs);
}

void ends_after_each_change(bool rename_flags_refused) {
  constexpr std::size_t kSize = 1024 * 1024;
  fake::FakeServer content;
  const auto bytes = fake::make_file_bytes(kSize, 11);
  const std::string expected_hash = testing::sha256_hex(*bytes);
  fake::FakeDriveDownloads drive({nullptr, nullptr, nullptr, &content},
                                 [&](std::string_view) -> std::optional<fake::DownloadableFile> {
                                   return fake::DownloadableFile{bytes, true, false};
                                 });
  const std::string program = std::string(VANTORIA_TEST_PROGRAMS_DIR) + "/download_crash_child";
  constexpr auto kRunLimit = std::chrono::minutes(2);
  // Far more changes than one download makes; reaching it means the runs never got to the end.
  constexpr int kMaxChanges = 60;

  bool finished_without_an_end = false;
  for (int changes = 1; changes <= kMaxChanges && !finished_without_an_end; ++changes) {
    SCOPED_TRACE(fmt::format("ended after change {}", changes));
    testing::TempFolder folder;
    const fs::path out = folder.path() / "out";
    const fs::path dest = out / "big.bin";
    fs::create_directories(folder.path() / "state");
    const std::vector<std::string> args = {program, (folder.path() / "state").string(), "file-1",
                                           dest.string()};
    std::vector<std::string> env = {
        "VANTORIA_DRIVE_CONTENT_URL=" + content.url(),
        "VANTORIA_GOOGLE_API_URL=http://127.0.0.1:9",
        "VANTORIA_DRIVE_WEB_API_URL=http://127.0.0.1:9",
        "VANTORIA_DRIVE_WEB_URL=http://127.0.0.1:9",
        "VANTORIA_TEST_REFUSE_LINKS_UNDER=" + out.string(),
    };
    if (rename_flags_refused)
      env.push_back("VANTORIA_TEST_REFUSE_RENAME_FLAGS=1");
    auto ending_env = env;
    ending_env.push_back(fmt::format("VANTORIA_TEST_EXIT_AFTER_CHANGES={}", changes));
    std::optional<int> status;
    {
      ChildProcess child(args, ending_env);
      ASSERT_TRUE(child.started());
      status = child.wait(kRunLimit);
    }
    ASSERT_TRUE(status == 0 || status == 86) << status.value_or(-2);
    finished_without_an_end = status == 0;
    // Without rename flags a move claims the name with an empty file first; the next start moves
    // the file onto it.
    if (fs::exists(dest) && !(rename_flags_refused && fs::file_size(dest) == 0)) {
      ASSERT_EQ(sha256_of_file(dest), expected_hash) << "only the whole file is ever placed";
    }

    ChildProcess again(args, env);
    ASSERT_TRUE(again.started());
    ASSERT_EQ(again.wait(kRunLimit), 0);
    ASSERT_EQ(sha256_of_file(dest), expected_hash);
    for (const auto& entry : fs::directory_iterator(out))
      EXPECT_EQ(entry.path().filename(), "big.bin");
  }
  EXPECT_TRUE(finished_without_an_end);
}

// Where hard links are refused (a FAT memory stick), and rename flags too (some FUSE mounts), the
// engine ended right after each change it makes to the file system in turn: the next start
// completes the task with the right file, and nothing is ever left beside it.
TEST(DownloadReliability, WithoutHardLinksAnEndAfterAnyChangeCompletesAtTheNextStart) {
  for (const bool rename_flags_refused : {false, true}) {
    SCOPED_TRACE(rename_flags_refused ? "rename flags refused too" : "hard links refused");
    ends_after_each_change(rename_flags_refused);
  }
}

}  // namespace
}  // namespace vantoria
