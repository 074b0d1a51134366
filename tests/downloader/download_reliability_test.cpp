// The engine killed (SIGKILL) at random moments while it downloads a large file through a
// connection that drops at random: every restart resumes from the partial file, and the file at
// the destination is either absent or the whole, right file.
//
// VANTORIA_RELIABILITY_RUNS and VANTORIA_RELIABILITY_MIB change the number of runs (50) and the
// file size (256 MiB; 32 MiB in sanitizer builds, where every byte costs many times more).

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "support/fake_drive_downloads.h"
#include "support/fake_server.h"
#include "support/temp_folder.h"

extern char** environ;

namespace vantoria {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kDefaultMiB = 32;
#else
constexpr std::size_t kDefaultMiB = 256;
#endif

std::size_t env_number(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i)
    hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Read in pieces: a whole-file read of every run would cost more than the download itself.
std::string sha256_of_file(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file)
    return {};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<char> buffer(1024 * 1024);
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
    EVP_DigestUpdate(context, buffer.data(), n);
  std::fclose(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i)
    hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text(env);
    for (char** e = environ; *e; ++e)
      env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  [[nodiscard]] bool started() const { return pid_ > 0; }
  void kill() { ::kill(pid_, SIGKILL); }
  // The exit status, or -1 when killed.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(DownloadReliability, KilledAtRandomMomentsWithRandomDropsAlwaysEndsWithTheRightFile) {
  const std::size_t runs = env_number("VANTORIA_RELIABILITY_RUNS", 50);
  const std::size_t size = env_number("VANTORIA_RELIABILITY_MIB", kDefaultMiB) * 1024 * 1024;
  fake::FakeServer content;
  const auto bytes = fake::make_file_bytes(size, 7);
  const std::string expected_hash = sha256(*bytes);
  fake::FakeDriveDownloads drive({nullptr, nullptr, nullptr, &content},
                                 [&](std::string_view) -> std::optional<fake::DownloadableFile> {
                                   return fake::DownloadableFile{bytes, true, false};
                                 });
  std::mutex rng_mutex;
  std::mt19937_64 rng(20261215);
  bool drops = false;
  drive.fault_each([&](const fake::RecordedRequest&) -> std::optional<fake::DownloadFault> {
    const std::scoped_lock lock(rng_mutex);
    if (!drops || rng() % 3 != 0)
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

  // One whole download on this machine without drops sets the kill moments: drops only make the
  // runs longer, so most kills land before the file is complete, however fast the machine is.
  std::uint64_t length_ms = 1;
  {
    testing::TempFolder folder;
    fs::create_directories(folder.path() / "state");
    const auto start = std::chrono::steady_clock::now();
    Child child({program, (folder.path() / "state").string(), "file-1",
                 (folder.path() / "out" / "big.bin").string()},
                env);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.wait(), 0);
    length_ms = std::max<std::uint64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count());
  }
  drops = true;

  std::size_t killed_mid_download = 0;
  for (std::size_t run = 0; run < runs; ++run) {
    SCOPED_TRACE(fmt::format("run {}", run));
    testing::TempFolder folder;
    const fs::path dest = folder.path() / "out" / "big.bin";
    const std::vector<std::string> args = {program, (folder.path() / "state").string(), "file-1",
                                           dest.string()};
    fs::create_directories(folder.path() / "state");
    std::uint64_t kill_after_ms = 0;
    {
      const std::scoped_lock lock(rng_mutex);
      kill_after_ms = rng() % length_ms;
    }
    {
      Child child(args, env);
      ASSERT_TRUE(child.started());
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
      child.kill();
      child.wait();
    }
    if (fs::exists(dest)) {
      // Finished before the kill: then it must be the whole file.
      ASSERT_EQ(fs::file_size(dest), size);
      ASSERT_EQ(sha256_of_file(dest), expected_hash);
    } else {
      ++killed_mid_download;
    }
    Child again(args, env);
    ASSERT_TRUE(again.started());
    ASSERT_EQ(again.wait(), 0);
    ASSERT_TRUE(fs::exists(dest));
    ASSERT_EQ(sha256_of_file(dest), expected_hash);
    // The partial file was moved into place, not left behind.
    for (const auto& entry : fs::directory_iterator(dest.parent_path()))
      EXPECT_EQ(entry.path().filename(), "big.bin");
  }
  RecordProperty("killed_mid_download", static_cast<int>(killed_mid_download));
  std::printf("%zu of %zu runs were killed before the file was complete\n", killed_mid_download,
              runs);
  EXPECT_GT(killed_mid_download, runs / 2);
}

}  // namespace
}  // namespace vantoria
