#include "state/state_file.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <regex>
#include <thread>

#include "platform/data_protection.h"
#include "state/state_loader.h"
#include "support/deadlines.h"
#include "support/file_call_spy.h"
#include "support/test_app.h"

namespace vantoria {
namespace {

using testing::read_file;
using testing::sample_download;
using testing::sample_upload;
using testing::TestApp;

// Sealed secrets are random; everything else must match to the byte.
std::string with_sealed_values_masked(const std::string& text) {
  static const std::regex sealed("vantoria-protected:v1:[A-Za-z0-9+/=]+");
  return std::regex_replace(text, sealed, "<sealed>");
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

namespace fs = std::filesystem;

const GoogleTokens kTokens{"ya29.access", "1//refresh", 3599, "Bearer", std::nullopt};

// Saves a signed-in state; answers the key file's path.
fs::path save_signed_in(TestApp& app) {
  app.state().state.write()->tokens = kTokens;
  EXPECT_TRUE(save_state(app.state()));
  return app.folder() / SecretProtector::kKeyFileName;
}

TEST(StateFile, SignedOutDocumentExactBytes) {
  TestApp app;
  ASSERT_TRUE(save_state(app.state()));
  EXPECT_EQ(
      with_sealed_values_masked(read_file(app.state_file())),
      R"({"config":{"client_id":"","client_secret":""},"tokens":null,"user":null,)"
      R"("downloads":[],"uploads":[],"max_concurrent_downloads":4,"max_concurrent_uploads":4})");
  EXPECT_EQ(mode_of(app.state_file()), 0600u);
}

TEST(StateFile, SignedInDocumentKeepsSecretsSealed) {
  TestApp app;
  {
    auto data = app.state().state.write();
    data->config = {"client-id", "client-secret-value"};
    data->tokens =
        GoogleTokens{"ya29.access-value", "1//refresh-value", 3599, "Bearer", std::nullopt};
    data->user = GoogleUser{"42", "a@b.c", "A", "https://p/x.png", "oauth"};
    data->downloads = {sample_download("d1")};
    data->uploads = {sample_upload("u1")};
    data->max_concurrent_downloads = 7;
  }
  ASSERT_TRUE(save_state(app.state()));
  const std::string bytes = read_file(app.state_file());
  for (const char* secret : {"client-secret-value", "ya29.access-value", "1//refresh-value"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(with_sealed_values_masked(bytes),
            R"({"config":{"client_id":"client-id","client_secret":"<sealed>"},)"
            R"("tokens":{"access_token":"<sealed>","refresh_token":"<sealed>","expires_in":3599,)"
            R"("token_type":"Bearer","cookies":null},)"
            R"("user":{"id":"42","email":"a@b.c","name":"A","picture":"https://p/x.png",)"
            R"("auth_method":"oauth"},"downloads":[)" +
                serialize_download_task_response(sample_download("d1"))
                    .substr(0, serialize_download_task_response(sample_download("d1")).size() - 1) +
                R"(,"size_confirmed":false}],"uploads":[)" +
                serialize_upload_task_response(sample_upload("u1")) +
                R"(],"max_concurrent_downloads":7,"max_concurrent_uploads":4})");

  // A fresh start over the same folder reads the plain values back.
  auto restarted = app.reloaded();
  auto data = restarted->state.read();
  EXPECT_EQ(data->config.client_secret, "client-secret-value");
  ASSERT_TRUE(data->tokens);
  EXPECT_EQ(data->tokens->access_token, "ya29.access-value");
  EXPECT_EQ(data->tokens->refresh_token, "1//refresh-value");
  EXPECT_EQ(data->user->email, "a@b.c");
}

TEST(StateFile, ParallelSavesCoalesceAndEachCallerFindsItsChange) {
  TestApp app;
  std::atomic<int> writes = 0;
  const auto path = app.state_file();
  app.state().state_file_path = [&]() -> std::optional<std::filesystem::path> {
    ++writes;
    return path;
  };
  constexpr int kCallers = 32;
  std::atomic<int> missing = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      const std::string id = "task-" + std::to_string(i);
      app.state().state.write()->downloads.push_back(sample_download(id));
      ASSERT_TRUE(save_state(app.state()));
      if (read_file(path).find("\"" + id + "\"") == std::string::npos)
        ++missing;
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_LT(writes.load(), kCallers);
  EXPECT_GE(writes.load(), 1);
}

TEST(StateFile, FailedWriteKeepsOldFileAndNextSaveWritesEverything) {
  TestApp app;
  app.state().state.write()->downloads = {sample_download("first")};
  ASSERT_TRUE(save_state(app.state()));
  const std::string before = read_file(app.state_file());

  // A folder where the temporary file should be makes its creation fail, even for root.
  const auto tmp = temporary_state_file_path(app.state_file());
  std::filesystem::create_directory(tmp);
  app.state().state.write()->downloads.push_back(sample_download("second"));
  auto failed = save_state(app.state());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not save Vantoria data: ")) << failed.error();
  EXPECT_EQ(read_file(app.state_file()), before);

  std::filesystem::remove(tmp);
  app.state().state.write()->max_concurrent_uploads = 9;
  ASSERT_TRUE(save_state(app.state()));
  const std::string after = read_file(app.state_file());
  EXPECT_NE(after.find("\"second\""), std::string::npos);
  EXPECT_NE(after.find("\"max_concurrent_uploads\":9"), std::string::npos);
}

TEST(StateFile, LeftoverTemporaryFileIsTruncatedAndFolderRecreated) {
  TestApp app;
  const auto tmp = temporary_state_file_path(app.state_file());
  testing::write_file(tmp, std::string(100000, 'x'));
  ASSERT_TRUE(save_state(app.state()));
  EXPECT_FALSE(std::filesystem::exists(tmp));

  std::filesystem::remove_all(app.folder());
  app.state().state.write()->max_concurrent_downloads = 2;
  ASSERT_TRUE(save_state(app.state()));
  EXPECT_NE(read_file(app.state_file()).find("\"max_concurrent_downloads\":2"), std::string::npos);
}

// The key file goes with a deleted state folder; the next save must not seal with a key that is
// no longer on disk, or the next start has lost the sign-in.
TEST(StateFile, TheKeyFileIsWrittenAgainBeforeAnythingIsSealed) {
  TestApp app;
  const GoogleTokens tokens{"access", "refresh", 3599, "Bearer", std::nullopt};
  app.state().state.write()->tokens = tokens;
  ASSERT_TRUE(save_state(app.state()));
  const auto key_file = app.folder() / SecretProtector::kKeyFileName;
  const std::string key = read_file(key_file);

  std::filesystem::remove_all(app.folder());
  app.state().state.write()->max_concurrent_downloads = 3;
  ASSERT_TRUE(save_state(app.state()));
  EXPECT_EQ(read_file(key_file), key);
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(app.reloaded()->state.read()->tokens, tokens);

  // The key file alone removed: the same.
  std::filesystem::remove(key_file);
  app.state().state.write()->max_concurrent_downloads = 5;
  ASSERT_TRUE(save_state(app.state()));
  EXPECT_EQ(read_file(key_file), key);
  const auto restarted = app.reloaded();
  EXPECT_EQ(restarted->state.read()->tokens, tokens);
  EXPECT_EQ(restarted->state.read()->max_concurrent_downloads, 5u);
}

TEST(StateFile, ASaveWithNoSecretToSealNeedsNoKey) {
  TestApp app;
  app.state().state.write()->config = {"client-id", ""};
  app.state().state.write()->downloads = {sample_download("d1")};
  ASSERT_TRUE(save_state(app.state()));
  EXPECT_FALSE(fs::exists(app.folder() / SecretProtector::kKeyFileName));
  EXPECT_EQ(app.reloaded()->state.read()->downloads.size(), 1u);
}

// Whatever became of the key file, the save goes through and no key is left open to others. A
// key file that can be replaced is, so the sign-in in memory survives the next start; where no
// key can be stored the sign-in is left out of the file, never written readable.
TEST(StateFile, KeyFileProblemsNeverStopASave) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    bool new_key;  // else the key in use is written back: what the file sealed still opens
    bool signed_in_after_restart;
  };
  const Case cases[] = {
      {"open to others", [](const fs::path& key) { fs::permissions(key, fs::perms(0644)); }, true,
       true},
      {"damaged", [](const fs::path& key) { testing::write_file(key, "short"); }, false, true},
      {"a symbolic link",
       [](const fs::path& key) {
         testing::write_file(key.string() + ".elsewhere", std::string(32, 'e'));
         fs::remove(key);
         fs::create_symlink(key.string() + ".elsewhere", key);
       },
       false, true},
      {"a folder in its place",
       [](const fs::path& key) {
         fs::remove(key);
         fs::create_directory(key);
       },
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    const auto key = save_signed_in(app);
    const std::string old_key = testing::read_file(key);
    c.spoil(key);

    app.state().state.write()->downloads = {sample_download("after")};
    const auto saved = save_state(app.state());
    ASSERT_TRUE(saved) << saved.error();
    const std::string bytes = read_file(app.state_file());
    EXPECT_EQ(bytes.find("ya29.access"), std::string::npos);
    EXPECT_EQ(bytes.find("1//refresh"), std::string::npos);
    if (fs::is_regular_file(fs::symlink_status(key))) {
      EXPECT_EQ(mode_of(key), 0600u);
      EXPECT_EQ(testing::read_file(key) != old_key, c.new_key);
    }
    if (fs::exists(key.string() + ".elsewhere")) {
      EXPECT_EQ(testing::read_file(key.string() + ".elsewhere"), std::string(32, 'e'));
    }

    const auto restarted = app.reloaded();
    const auto data = restarted->state.read();
    ASSERT_EQ(data->downloads.size(), 1u);
    EXPECT_EQ(data->tokens.has_value(), c.signed_in_after_restart);
    if (c.signed_in_after_restart) {
      EXPECT_EQ(data->tokens, kTokens);
    }
  }
}

// The sealed access token as the state file holds it.
std::string stored_access_token(const fs::path& state_file) {
  static const std::regex token(R"re("access_token":"([^"]+)")re");
  std::smatch found;
  const std::string text = read_file(state_file);
  return std::regex_search(text, found, token) ? found[1].str() : std::string();
}

// Whether a key file holding `key`, alone, opens the state file's access token.
bool opens_with(const std::string& key, const fs::path& state_file) {
  const testing::TempFolder alone;
  testing::write_file(alone.path() / SecretProtector::kKeyFileName, key);
  fs::permissions(alone.path() / SecretProtector::kKeyFileName, fs::perms(0600));
  SecretProtector protector(alone.path(), KeyBackend::key_file_only);
  return protector.reveal(stored_access_token(state_file)).has_value();
}

// The key change is complete: one private key file, which alone opens the state file's secrets.
void expect_key_replaced(const TestApp& app, const std::string& old_key) {
  const auto key = app.folder() / SecretProtector::kKeyFileName;
  const std::string new_key = testing::read_file(key);
  EXPECT_NE(new_key, old_key);
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_FALSE(fs::exists(app.folder() / SecretProtector::kNewKeyFileName));
  EXPECT_TRUE(opens_with(new_key, app.state_file()));
  EXPECT_FALSE(opens_with(old_key, app.state_file()));
}

// A key file found open to others at start still opens the sign-in, and is replaced at once by
// one save: a run that saves nothing must not leave the next start sealing with it.
TEST(StateFile, AKeyFoundOpenToOthersIsReplacedAtStart) {
  TestApp app;
  const auto key = save_signed_in(app);
  const std::string old_key = testing::read_file(key);
  fs::permissions(key, fs::perms(0644));

  const auto restarted = app.reloaded();
  EXPECT_EQ(restarted->state.read()->tokens, kTokens);
  expect_key_replaced(app, old_key);
  EXPECT_EQ(app.reloaded()->state.read()->tokens, kTokens);
}

// Makes every file of this process stop growing at `bytes`, as a disk with that much room left.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

// A save that replaces an exposed key and then fails leaves the state file sealed with the old
// key: that one stays until a save sealed with the new one is in place, and a start in between is
// still signed in.
TEST(StateFile, AKeyIsReplacedOnlyAfterTheStateFileSealedWithTheNewOne) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<void>(const fs::path& state_file)> fail_saves;
  };
  const Case cases[] = {
      {"room for the key but not the state",
       [](const fs::path&) { return std::make_shared<FileSizeLimit>(200); }},
      {"the temporary file cannot be made",
       [](const fs::path& state_file) -> std::shared_ptr<void> {
         const auto tmp = temporary_state_file_path(state_file);
         fs::create_directory(tmp);
         return std::shared_ptr<void>(nullptr, [tmp](void*) { fs::remove(tmp); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    const auto key = save_signed_in(app);
    const std::string old_key = testing::read_file(key);
    fs::permissions(key, fs::perms(0644));

    app.state().state.write()->downloads = {sample_download("after")};
    {
      const auto failing = c.fail_saves(app.state_file());
      ASSERT_FALSE(save_state(app.state()));
      // The start after it, whose own save fails too.
      EXPECT_EQ(app.reloaded()->state.read()->tokens, kTokens);
    }
    EXPECT_TRUE(opens_with(testing::read_file(key), app.state_file()));

    ASSERT_TRUE(save_state(app.state()));
    expect_key_replaced(app, old_key);
    const auto restarted = app.reloaded();
    EXPECT_EQ(restarted->state.read()->tokens, kTokens);
    EXPECT_EQ(restarted->state.read()->downloads.size(), 1u);
  }
}

// The sign-in sealed with a key that is now damaged cannot be opened: signed out, the sealed
// values kept as stored, and the saves go on.
TEST(StateFile, ADamagedKeyAtStartKeepsTheSealedSignInAsStored) {
  TestApp app;
  app.state().state.write()->tokens = kTokens;
  ASSERT_TRUE(save_state(app.state()));
  const auto key = app.folder() / SecretProtector::kKeyFileName;
  const std::string stored = read_file(app.state_file());
  testing::write_file(key, "damaged");

  const auto restarted = app.reloaded();
  EXPECT_FALSE(restarted->state.read()->tokens);
  ASSERT_TRUE(save_state(*restarted));
  EXPECT_EQ(read_file(app.state_file()), stored);
}

// Something planted at the temporary file's name is never written through: the save makes a new
// file of its own.
TEST(StateFile, TheTemporaryFileIsAlwaysANewFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& tmp, const fs::path& other)> plant;
  };
  const Case cases[] = {
      {"a symbolic link to another file",
       [](const fs::path& tmp, const fs::path& other) { fs::create_symlink(other, tmp); }},
      {"a second name of another file",
       [](const fs::path& tmp, const fs::path& other) { fs::create_hard_link(other, tmp); }},
      {"a link to a file not there yet",
       [](const fs::path& tmp, const fs::path& other) {
         fs::remove(other);
         fs::create_symlink(other, tmp);
       }},
      {"a leftover open to others",
       [](const fs::path& tmp, const fs::path&) {
         testing::write_file(tmp, std::string(5000, 'x'));
         fs::permissions(tmp, fs::perms(0666));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    const testing::TempFolder outside;
    const auto other = outside.path() / "precious.txt";
    testing::write_file(other, "the user's own bytes");
    fs::permissions(other, fs::perms(0644));
    const bool other_existed = [&] {
      c.plant(temporary_state_file_path(app.state_file()), other);
      return fs::exists(other);
    }();

    app.state().state.write()->downloads = {sample_download("d1")};
    ASSERT_TRUE(save_state(app.state()));
    EXPECT_EQ(fs::exists(other), other_existed);
    if (other_existed) {
      EXPECT_EQ(read_file(other), "the user's own bytes");
      EXPECT_EQ(mode_of(other), 0644u);
    }
    EXPECT_EQ(fs::symlink_status(app.state_file()).type(), fs::file_type::regular);
    EXPECT_EQ(mode_of(app.state_file()), 0600u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_state_file_path(app.state_file()))));
    EXPECT_EQ(app.reloaded()->state.read()->downloads.size(), 1u);
  }
}

// Without a flush of the folder a power cut can bring the previous state file back.
TEST(StateFile, TheFolderIsFlushedAfterTheRename) {
  TestApp app;
  ASSERT_TRUE(save_state(app.state()));
  app.state().state.write()->max_concurrent_downloads = 6;
  testing::FileCallSpy spy;
  ASSERT_TRUE(save_state(app.state()));

  const auto calls = spy.calls();
  const auto renamed = std::ranges::find_if(calls, [&](const testing::FileCall& call) {
    return call.name == "rename" && call.path == app.state_file();
  });
  ASSERT_NE(renamed, calls.end());
  const auto folder = fs::canonical(app.folder());
  EXPECT_TRUE(std::any_of(renamed, calls.end(), [&](const testing::FileCall& call) {
    return call.name == "fsync" && call.path == folder;
  }));
}

// The state folder and any folder made for it are the user's alone, whatever the umask; parents
// that were there are left as they are.
TEST(StateFile, TheStateFolderIsPrivate) {
  const testing::TempFolder home;
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  const auto data_home = home.path() / "made" / "share";
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  fs::permissions(home.path(), fs::perms(0755));
  const mode_t old_umask = ::umask(0);
  const auto path = get_state_file_path();
  ::umask(old_umask);

  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), data_home / kStateFolderName);
  EXPECT_EQ(mode_of(data_home / kStateFolderName), 0700u);
  EXPECT_EQ(mode_of(data_home), 0700u);
  EXPECT_EQ(mode_of(home.path() / "made"), 0700u);
  EXPECT_EQ(mode_of(home.path()), 0755u);

  // One made by an older build is closed too.
  fs::permissions(data_home / kStateFolderName, fs::perms(0755));
  (void)get_state_file_path();
  EXPECT_EQ(mode_of(data_home / kStateFolderName), 0700u);
  if (saved)
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

TEST(StateFile, NoFolderMeansNoSave) {
  TestApp app;
  app.state().state_file_path = [] { return std::optional<std::filesystem::path>(); };
  EXPECT_EQ(save_state(app.state()).error(), "Could not locate local app data");
}

TEST(StateFile, EndingTheProcessWaitsForTheSaveUnderWayAndStartsNoOther) {
  TestApp app;
  const auto path = app.state_file();
  std::atomic<bool> in_save = false;
  app.state().state_file_path = [&]() -> std::optional<std::filesystem::path> {
    in_save = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return path;
  };
  app.state().state.write()->downloads.push_back(sample_download("last-change"));
  std::thread saver([&] { EXPECT_TRUE(save_state(app.state())); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!in_save && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  if (!in_save) {
    saver.join();
    FAIL() << "the save never asked for its path";
  }

  EXPECT_TRUE(end_saves_before_exit(app.state(), testing::kEventDeadline));
  EXPECT_NE(read_file(path).find("last-change"), std::string::npos);
  EXPECT_FALSE(app.state().save_lock.try_lock());
  saver.join();
  app.state().save_lock.unlock();
}

TEST(StateFile, EndingTheProcessGivesUpOnASaveThatOutlastsTheLimit) {
  TestApp app;
  app.state().saves_under_way = 1;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(end_saves_before_exit(app.state(), std::chrono::milliseconds(100)));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace vantoria
