// The engine killed (SIGKILL) at random moments while it downloads a large file through a
// connection that drops at random, or ended right after each change it makes to the disk: every
// restart goes on from the partial file (resumed where the saved record confirms its size, else
// fetched again from its first byte), the file at the destination is either absent or the whole,
// right file, and the task ends completed with nothing left beside it. On the local disk, and on
// the drives users plug in, mounted for real.
//
// VANTORIA_RELIABILITY_RUNS and VANTORIA_RELIABILITY_MIB change the number of runs (50) and the
// file size (64 MiB; 32 MiB in sanitizer builds, where every byte costs many times more).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "state/json_reader.h"
#include "support/child_process.h"
#include "support/deadlines.h"
#include "support/fake_drive_downloads.h"
#include "support/fake_server.h"
#include "support/mounted_drive.h"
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

// Where a run downloads to: the temporary folder's own file system, or a drive of the kind users
// plug in, mounted for real; and what the child refuses on top of it, as file systems this machine
// cannot mount would (FAT's hard links and symbolic links, FUSE daemons' rename flags).
struct Drive {
  const char* name;
  std::optional<testing::DriveFormat> format;
  bool refuse_links = false;
  bool refuse_rename_flags = false;
  bool refuse_symbolic_links = false;
};

void PrintTo(const Drive& drive, std::ostream* out) {
  *out << drive.name;
}

// The download folder of one run and what it takes.
class RunPlace {
 public:
  explicit RunPlace(const Drive& drive) : drive_(drive) {
    if (drive.format)
      mounted_.emplace(*drive.format);
  }
  [[nodiscard]] std::optional<std::string> skip_reason() const {
    return mounted_ ? mounted_->skip_reason() : std::nullopt;
  }
  // A new empty folder for one run's download.
  fs::path fresh_folder(const testing::TempFolder& local) {
    if (mounted_)
      return mounted_->fresh_folder();
    fs::create_directories(local.path() / "out");
    return local.path() / "out";
  }
  [[nodiscard]] std::vector<std::string> env(const fs::path& out) const {
    std::vector<std::string> env;
    if (drive_.refuse_links)
      env.push_back("VANTORIA_TEST_REFUSE_LINKS_UNDER=" + out.string());
    if (drive_.refuse_rename_flags)
      env.emplace_back("VANTORIA_TEST_REFUSE_RENAME_FLAGS=1");
    if (drive_.refuse_symbolic_links)
      env.emplace_back("VANTORIA_TEST_REFUSE_SYMBOLIC_LINKS=1");
    return env;
  }

 private:
  Drive drive_;
  std::optional<testing::MountedDrive> mounted_;
};

std::vector<std::string> child_env(const fake::FakeServer& content, std::vector<std::string> env) {
  // Nothing else may be reached: the child is signed out and uses the public route only.
  for (std::string variable : {"VANTORIA_GOOGLE_API_URL=http://127.0.0.1:9",
                               "VANTORIA_DRIVE_WEB_API_URL=http://127.0.0.1:9",
                               "VANTORIA_DRIVE_WEB_URL=http://127.0.0.1:9"})
    env.push_back(std::move(variable));
  env.push_back("VANTORIA_DRIVE_CONTENT_URL=" + content.url());
  return env;
}

// A restarted child ended: its task is completed with the whole right file, and nothing else is
// left in the folder.
void expect_completed(const fs::path& state, const fs::path& dest,
                      const std::string& expected_hash) {
  ASSERT_EQ(fs::symlink_status(dest).type(), fs::file_type::regular);
  ASSERT_EQ(sha256_of_file(dest), expected_hash);
  const auto saved = Json::parse(testing::read_file(state / "state.json"), nullptr, false);
  ASSERT_FALSE(saved.is_discarded());
  EXPECT_EQ(saved["downloads"][0]["status"], "completed");
  for (const auto& entry : fs::directory_iterator(dest.parent_path()))
    EXPECT_EQ(entry.path().filename(), dest.filename());
}

class KilledDownload : public ::testing::TestWithParam<Drive> {};
class EndedDownload : public ::testing::TestWithParam<Drive> {};

TEST_P(KilledDownload, AtRandomMomentsWithRandomDropsAlwaysEndsWithTheRightFile) {
  RunPlace place(GetParam());
  if (const auto reason = place.skip_reason())
    GTEST_SKIP() << *reason;
  // A drive through its FUSE driver is slower, and each of its runs tries the same moments.
  const std::size_t share = GetParam().format ? 4 : 1;
  const std::size_t runs = env_number("VANTORIA_RELIABILITY_RUNS", 50) / share;
  const std::size_t size =
      env_number("VANTORIA_RELIABILITY_MIB", kDefaultMiB) * 1024 * 1024 / share;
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
    // A body without a length, cut or whole, ends at the close alike.
    fault.ends_at_close = rng() % 2 == 0;
    return fault;
  });
  const std::string program = std::string(VANTORIA_TEST_PROGRAMS_DIR) + "/download_crash_child";
  // A run that writes nothing for this long is stuck. One that writes goes on: every write on a
  // drive waits for its FUSE daemon, which a loaded machine runs seldom, so a run takes as long
  // as the machine makes it.
  constexpr auto kRunLimit = std::chrono::minutes(3);

  const auto run_once = [&](const fs::path& state, const fs::path& dest,
                            std::optional<std::chrono::milliseconds> kill_after) {
    const std::vector<std::string> args = {program, state.string(), "file-1", dest.string()};
    fs::create_directories(state);
    ChildProcess child(args, child_env(content, place.env(dest.parent_path())));
    EXPECT_TRUE(child.started());
    if (kill_after) {
      std::this_thread::sleep_for(*kill_after);
      child.kill();
    }
    return child.wait_while_writing(kRunLimit);
  };

  // Kill moments are drawn from how long one whole download takes on this machine, now.
  std::chrono::milliseconds measured{};
  {
    testing::TempFolder folder;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(
        run_once(folder.path() / "state", place.fresh_folder(folder) / "big.bin", std::nullopt), 0);
    measured = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
  }

  std::size_t killed_mid_download = 0;
  for (std::size_t run = 0; run < runs; ++run) {
    SCOPED_TRACE(fmt::format("run {}", run));
    testing::TempFolder folder;
    const fs::path state = folder.path() / "state";
    const fs::path dest = place.fresh_folder(folder) / "big.bin";
    std::chrono::milliseconds kill_after{};
    {
      const std::scoped_lock lock(rng_mutex);
      kill_after = std::chrono::milliseconds(rng() % (measured.count() + 1));
    }
    ASSERT_NE(run_once(state, dest, kill_after), std::nullopt);
    if (fs::is_symlink(fs::symlink_status(dest))) {
      // Killed within a move without rename flags: its claim, which the next start moves over.
      ASSERT_TRUE(GetParam().refuse_links) << "a claim where hard links work";
      const auto target = fs::read_symlink(dest).string();
      ASSERT_TRUE(target.starts_with(".vantoria-") && target.ends_with(".part")) << target;
    } else if (fs::exists(fs::symlink_status(dest))) {
      // Placed before the kill: then it must be the whole file.
      ASSERT_EQ(fs::symlink_status(dest).type(), fs::file_type::regular);
      ASSERT_EQ(fs::file_size(dest), size);
      ASSERT_EQ(sha256_of_file(dest), expected_hash);
    } else {
      ++killed_mid_download;
    }
    ASSERT_EQ(run_once(state, dest, std::nullopt), 0);
    expect_completed(state, dest, expected_hash);
  }
  RecordProperty("killed_mid_download", static_cast<int>(killed_mid_download));
  std::printf("one download took %lld ms; %zu of %zu runs were killed before it was complete\n",
              static_cast<long long>(measured.count()), killed_mid_download, runs);
}

// The engine ended right after each change it makes to the file system in turn: the next start
// completes the task with the right file, and nothing is ever left beside it.
TEST_P(EndedDownload, AfterAnyChangeCompletesAtTheNextStart) {
  RunPlace place(GetParam());
  if (const auto reason = place.skip_reason())
    GTEST_SKIP() << *reason;
  constexpr std::size_t kSize = 1024 * 1024;
  fake::FakeServer content;
  const auto bytes = fake::make_file_bytes(kSize, 11);
  const std::string expected_hash = testing::sha256_hex(*bytes);
  fake::FakeDriveDownloads drive({nullptr, nullptr, nullptr, &content},
                                 [&](std::string_view) -> std::optional<fake::DownloadableFile> {
                                   return fake::DownloadableFile{bytes, true, false};
                                 });
  const std::string program = std::string(VANTORIA_TEST_PROGRAMS_DIR) + "/download_crash_child";
  // Without a byte written (see KilledDownload).
  constexpr auto kRunLimit = std::chrono::minutes(2);
  // Far more changes than one download makes; reaching it means the runs never got to the end.
  constexpr int kMaxChanges = 60;

  bool finished_without_an_end = false;
  for (int changes = 1; changes <= kMaxChanges && !finished_without_an_end; ++changes) {
    SCOPED_TRACE(fmt::format("ended after change {}", changes));
    testing::TempFolder folder;
    const fs::path state = folder.path() / "state";
    const fs::path out = place.fresh_folder(folder);
    const fs::path dest = out / "big.bin";
    fs::create_directories(state);
    const std::vector<std::string> args = {program, state.string(), "file-1", dest.string()};
    const auto env = child_env(content, place.env(out));
    auto ending_env = env;
    ending_env.push_back(fmt::format("VANTORIA_TEST_EXIT_AFTER_CHANGES={}", changes));
    std::optional<int> status;
    {
      ChildProcess child(args, ending_env);
      ASSERT_TRUE(child.started());
      status = child.wait_while_writing(kRunLimit);
    }
    ASSERT_TRUE(status == 0 || status == 86) << status.value_or(-2);
    finished_without_an_end = status == 0;
    // Only the whole file is ever placed; a move without rename flags may have left its claim.
    const auto left = fs::symlink_status(dest).type();
    if (left == fs::file_type::regular) {
      ASSERT_EQ(sha256_of_file(dest), expected_hash) << "only the whole file is ever placed";
    } else if (left == fs::file_type::symlink) {
      ASSERT_TRUE(GetParam().refuse_links || GetParam().format) << "a claim where links work";
    } else {
      ASSERT_EQ(left, fs::file_type::not_found);
    }

    ChildProcess again(args, env);
    ASSERT_TRUE(again.started());
    ASSERT_EQ(again.wait_while_writing(kRunLimit), 0);
    expect_completed(state, dest, expected_hash);
  }
  EXPECT_TRUE(finished_without_an_end);
}

// The partial file in a download folder, if there is one.
std::optional<fs::path> partial_in(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".part")
      return entry.path();
  }
  return std::nullopt;
}

// Whether the state file says the task's size was named by an answer.
bool is_saved_confirmed(const fs::path& state) {
  const auto saved = Json::parse(testing::read_file(state / "state.json"), nullptr, false);
  return !saved.is_discarded() && saved["downloads"][0].value("size_confirmed", false);
}

// Killed while its first answer streams: a new process resumes the partial file exactly when the
// saved record holds the size that answer named. Until then the Drive may have a new version of
// any size, whose tail nothing could tell from the rest of the old one, so the next start fetches
// the file from its first byte. Once saved, the next start resumes.
TEST(DownloadReliability, AKilledDownloadIsResumedOnlyWhereItsSizeWasSaved) {
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    const char* name;
    fake::DownloadFault first_answer;  // held after 1 MiB, until the kill
    bool wait_for_the_save;
    bool changed_after_the_kill;
  };
  const Case cases[] = {
      {"killed before a report", {.hold_after = kMiB}, false, true},
      // Reported while it trickles in, which saves its size.
      {"killed once its size was saved",
       {.hold_after = kMiB,
        .trickle_bytes = 16 * 1024,
        .trickle_pause = std::chrono::milliseconds(10)},
       true,
       false},
  };
  const std::string program = std::string(VANTORIA_TEST_PROGRAMS_DIR) + "/download_crash_child";
  constexpr auto kRunLimit = std::chrono::minutes(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeServer content;
    std::mutex mutex;
    std::shared_ptr<const std::string> served = fake::make_file_bytes(2 * kMiB, 5);
    fake::FakeDriveDownloads drive({nullptr, nullptr, nullptr, &content},
                                   [&](std::string_view) -> std::optional<fake::DownloadableFile> {
                                     const std::scoped_lock lock(mutex);
                                     return fake::DownloadableFile{served, true, false};
                                   });
    drive.fault_next(1, c.first_answer);
    testing::TempFolder folder;
    const fs::path state = folder.path() / "state";
    const fs::path out = folder.path() / "out";
    fs::create_directories(state);
    fs::create_directories(out);
    const std::vector<std::string> args = {program, state.string(), "file-1",
                                           (out / "big.bin").string()};
    {
      ChildProcess child(args, child_env(content, {}));
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(testing::eventually([&] {
        const auto partial = partial_in(out);
        std::error_code ignored;
        if (!partial || fs::file_size(*partial, ignored) < 256 * 1024)
          return false;
        return !c.wait_for_the_save || is_saved_confirmed(state);
      }));
      child.kill();
      ASSERT_EQ(child.wait(kRunLimit), -1);
    }
    // As the kill left it.
    const bool saved_confirmed = is_saved_confirmed(state);
    content.release_stalls();
    const auto left = fs::file_size(*partial_in(out));
    if (c.changed_after_the_kill) {
      const std::scoped_lock lock(mutex);
      served = fake::make_file_bytes(3 * kMiB, 6);
    }
    content.clear_requests();
    ChildProcess again(args, child_env(content, {}));
    ASSERT_TRUE(again.started());
    ASSERT_EQ(again.wait_while_writing(kRunLimit), 0);
    expect_completed(state, out / "big.bin", testing::sha256_hex(*served));
    const auto requests = content.requests();
    ASSERT_FALSE(requests.empty());
    // Resumed exactly where the record saved before the kill confirmed the size.
    EXPECT_EQ(requests[0].header("Range"),
              saved_confirmed ? std::optional(fmt::format("bytes={}-", left)) : std::nullopt);
  }
}

using testing::DriveFormat;
std::string drive_name(const ::testing::TestParamInfo<Drive>& info) {
  return info.param.name;
}
const Drive kLocal{"Local", std::nullopt};
const Drive kNtfs{"Ntfs", DriveFormat::ntfs};
// ntfs-3g where hard links are refused: symbolic links remain.
const Drive kNtfsWithoutLinks{"NtfsWithoutLinks", DriveFormat::ntfs, true};
const Drive kExfat{"Exfat", DriveFormat::exfat};
const Drive kExfatUmask022{"ExfatUmask022", DriveFormat::exfat_umask_022};
// Every file shows another owner than the engine's user, its own files too.
const Drive kNtfsOtherOwner{"NtfsOtherOwner", DriveFormat::ntfs_other_owner};
const Drive kExfatOtherOwner{"ExfatOtherOwner", DriveFormat::exfat_other_owner};

INSTANTIATE_TEST_SUITE_P(DownloadReliability, KilledDownload,
                         ::testing::Values(kLocal, kNtfs, kNtfsWithoutLinks, kExfat, kExfatUmask022,
                                           kExfatOtherOwner),
                         drive_name);
INSTANTIATE_TEST_SUITE_P(DownloadReliability, EndedDownload,
                         ::testing::Values(kLocal,
                                           // A FAT memory stick.
                                           Drive{"LocalWithoutLinks", std::nullopt, true},
                                           // A FUSE mount without hard links or rename flags.
                                           Drive{"LocalWithoutLinksOrRenameFlags", std::nullopt,
                                                 true, true},
                                           Drive{"LocalWithoutLinksRenameFlagsOrSymbolicLinks",
                                                 std::nullopt, true, true, true},
                                           kNtfs, kNtfsWithoutLinks, kExfat, kExfatUmask022,
                                           kNtfsOtherOwner, kExfatOtherOwner),
                         drive_name);

}  // namespace
}  // namespace vantoria
