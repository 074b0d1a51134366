// The engine killed (SIGKILL) at random moments while it uploads a large file through a resumable
// session whose connections drop at random: every restart asks the stored session how far it got
// and sends only the missing bytes, and the fake Drive ends up holding exactly the file.
//
// VANTORIA_RELIABILITY_RUNS and VANTORIA_RELIABILITY_MIB change the number of runs (30) and the
// file size (64 MiB, four chunks; 16 MiB in sanitizer builds, where every byte costs many times
// more).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "state/records_json.h"
#include "support/child_process.h"
#include "support/fake_drive.h"
#include "support/fake_drive_downloads.h"
#include "support/fake_drive_uploads.h"
#include "support/temp_folder.h"

namespace vantoria {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kDefaultMiB = 16;
#else
constexpr std::size_t kDefaultMiB = 64;
#endif
constexpr auto kRunDeadline = 300s;
constexpr const char* kToken = "ya29.reliability";

using testing::ChildProcess;
using testing::env_number;
using testing::sha256_hex;

std::optional<std::string> stored_session(const fs::path& state_file) {
  std::error_code ec;
  if (!fs::exists(state_file, ec))
    return std::nullopt;
  const auto document = Json::parse(testing::read_file(state_file), nullptr, false);
  if (!document.is_object() || !document["uploads"].is_array() || document["uploads"].empty())
    return std::nullopt;
  const auto& url = document["uploads"][0]["session_url"];
  if (!url.is_string())
    return std::nullopt;
  const std::string text = url.get<std::string>();
  return text.substr(text.rfind('=') + 1);
}

TEST(UploadReliability, KilledAtRandomMomentsWithRandomDropsAlwaysEndsWithTheRightFile) {
  const std::size_t runs = env_number("VANTORIA_RELIABILITY_RUNS", 30);
  const std::size_t size = env_number("VANTORIA_RELIABILITY_MIB", kDefaultMiB) * 1024 * 1024;
  testing::TempFolder files;
  const fs::path local = files.path() / "big.bin";
  std::string expected_hash;
  {
    const auto bytes = fake::make_file_bytes(size, 11);
    testing::write_file(local, *bytes);
    expected_hash = sha256_hex(*bytes);
  }

  fake::FakeDrive drive;
  drive.accept_bearer(kToken);
  drive.api().set_recorded_body_limit(0);
  fake::FakeDriveUploads uploads(drive);
  std::mutex rng_mutex;
  std::mt19937_64 rng(20261215);
  bool drops = false;
  uploads.fault_each([&](fake::UploadCall call) -> std::optional<fake::UploadFault> {
    const std::scoped_lock lock(rng_mutex);
    if (!drops || call != fake::UploadCall::chunk || rng() % 3 != 0)
      return std::nullopt;
    fake::UploadFault fault;
    fault.lose_answer = true;
    if (rng() % 4 != 0)
      fault.keep = static_cast<std::size_t>(rng() % (32 * 1024 * 1024));
    return fault;
  });
  const std::vector<std::string> env = {
      "VANTORIA_GOOGLE_API_URL=" + drive.api().url(),
      // Nothing else may be reached.
      "VANTORIA_ACCOUNTS_URL=http://127.0.0.1:9",
      "VANTORIA_OAUTH_TOKEN_URL=http://127.0.0.1:9/token",
  };
  const std::string program = std::string(VANTORIA_TEST_PROGRAMS_DIR) + "/upload_crash_child";

  // Checks the Drive file of the run, then forgets it and the sessions.
  const auto check_and_forget_file = [&] {
    std::optional<std::string> file;
    for (const auto& session : uploads.sessions()) {
      if (auto id = uploads.file_of(session)) {
        EXPECT_FALSE(file) << "two sessions made a file";
        file = id;
      }
    }
    ASSERT_TRUE(file);
    const std::string bytes = drive.file_bytes(*file);
    EXPECT_EQ(bytes.size(), size);
    EXPECT_EQ(sha256_hex(bytes), expected_hash);
    drive.remove_item(*file);
    uploads.clear();
  };

  // The length of one whole upload on this machine, without drops, sets the kill moments.
  std::chrono::milliseconds length{};
  {
    testing::TempFolder state;
    const auto start = std::chrono::steady_clock::now();
    ChildProcess child({program, state.path().string(), local.string(), kToken, "me@example.com"},
                       env);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.wait(kRunDeadline), 0);
    length = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    check_and_forget_file();
  }
  drops = true;

  std::size_t killed_mid_upload = 0;
  std::size_t resumed = 0;
  std::size_t sent_again = 0;  // of those, the ones that replaced the session with a new one
  for (std::size_t run = 0; run < runs; ++run) {
    SCOPED_TRACE(fmt::format("run {}", run));
    testing::TempFolder state;
    const std::vector<std::string> args = {program, state.path().string(), local.string(), kToken,
                                           "me@example.com"};
    std::chrono::milliseconds kill_after{};
    {
      const std::scoped_lock lock(rng_mutex);
      kill_after = std::chrono::milliseconds(rng() % std::max<std::int64_t>(1, length.count()));
    }
    {
      ChildProcess child(args, env);
      ASSERT_TRUE(child.started());
      std::this_thread::sleep_for(kill_after);
      child.kill();
      ASSERT_TRUE(child.wait(10s));
    }
    // A request the child had put into the socket before it died may still be taken by Drive.
    ASSERT_TRUE(drive.api().wait_until_no_connections(30s));
    const std::size_t killed_at = uploads.log().size();
    const auto session = stored_session(state.path() / "state.json");
    bool finished_before_kill = false;
    for (const auto& s : uploads.sessions())
      finished_before_kill |= uploads.file_of(s).has_value();
    killed_mid_upload += finished_before_kill ? 0 : 1;

    ChildProcess again(args, env);
    ASSERT_TRUE(again.started());
    ASSERT_EQ(again.wait(kRunDeadline), 0);

    const auto log = uploads.log();
    if (session) {
      // The restart continued the stored session: its first word to Drive was a status query.
      ASSERT_GT(log.size(), killed_at);
      EXPECT_EQ(log[killed_at].call, fake::UploadCall::status_query);
      EXPECT_EQ(log[killed_at].session, *session);
      ++resumed;
      const auto created =
          std::ranges::find(log.begin() + static_cast<std::ptrdiff_t>(killed_at), log.end(),
                            fake::UploadCall::initiate, &fake::UploadLogEntry::call);
      sent_again += created != log.end() ? 1 : 0;
    }
    for (const auto& entry : log) {
      if (entry.call == fake::UploadCall::chunk) {
        EXPECT_EQ(entry.first.value_or(0), entry.held_before) << entry.content_range;
      }
    }
    check_and_forget_file();
  }
  std::printf(
      "%zu of %zu runs were killed before the upload was complete; %zu resumed a session, %zu of "
      "them in a new one\n",
      killed_mid_upload, runs, resumed, sent_again);
}

}  // namespace
}  // namespace vantoria
