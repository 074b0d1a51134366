// A state folder in a place others can write to (a shared XDG_DATA_HOME) may be a link or another
// user's folder: nothing is read from it or written into it, and the start goes on with the
// defaults.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/startup.h"
#include "platform/data_protection.h"
#include "platform/instance_lock.h"
#include "platform/known_folders.h"
#include "state/records_json.h"
#include "state/state_file.h"
#include "support/test_app.h"

namespace vantoria {
namespace {

namespace fs = std::filesystem;

// Points one environment variable elsewhere (nullopt: removes it) for one scope.
class EnvFor {
 public:
  EnvFor(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvFor() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvFor(const EnvFor&) = delete;
  EnvFor& operator=(const EnvFor&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every entry below `folder` with what it holds, its mode and its owner.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  const auto describe = [](const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    std::string text = fmt::format("mode {:o} owner {}", info.st_mode, info.st_uid);
    if (S_ISREG(info.st_mode))
      text += " " + testing::read_file(path);
    return text;
  };
  entries["."] = describe(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    entries[fs::relative(entry.path(), folder).string()] = describe(entry.path());
  return entries;
}

// A state folder as another user (or a link) would leave it: a task, a sign-in and a key file.
void fill_state_folder(const fs::path& folder) {
  fs::create_directories(folder / "webview");
  testing::write_file(
      folder / kStateFileName,
      R"({"tokens":{"access_token":"planted","refresh_token":null,"expires_in":3599,)"
      R"("token_type":"Bearer","cookies":null},"downloads":[)" +
          serialize_download_task_response(testing::sample_download("planted")) + "]}");
  testing::write_file(folder / SecretProtector::kKeyFileName, std::string(32, 'k'));
  fs::permissions(folder / SecretProtector::kKeyFileName, fs::perms(0600));
  fs::permissions(folder, fs::perms(0755));
}

// Starts over a data folder whose state folder `prepare` plants, and checks that the start reads
// nothing from it, every save fails naming it and why, and nothing there changes.
void expect_refused(const std::function<fs::path(const fs::path& state_folder)>& prepare,
                    const std::string& why) {
  const testing::TempFolder home;
  const fs::path data_home = home.path() / "share";
  fs::create_directories(data_home);
  const fs::path state_folder = data_home / kStateFolderName;
  const fs::path planted = prepare(state_folder);
  const auto before = snapshot(planted);
  const EnvFor data("XDG_DATA_HOME", data_home.string());
  // The key file, not a keyring, is what could be read.
  const EnvFor bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  const EnvFor runtime("XDG_RUNTIME_DIR", home.path().string());

  const auto state = create_app_state();
  load_app_state(*state);
  {
    const auto loaded = state->state.read();
    EXPECT_TRUE(loaded->downloads.empty());
    EXPECT_FALSE(loaded->tokens);
  }
  {
    auto changed = state->state.write();
    changed->tokens = GoogleTokens{"ya29.access", "1//refresh", 3599, "Bearer", std::nullopt};
    changed->downloads = {testing::sample_download("new")};
  }
  const std::string reason = fmt::format("the folder {} {}", state_folder.string(), why);
  for (int save = 0; save < 2; ++save) {
    const auto saved = save_state(*state);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not save Vantoria data: " + reason);
  }
  const auto locked = try_lock_state_folder(state_folder);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().refusal, LockRefusal::failed);
  EXPECT_EQ(locked.error().text, fmt::format("Could not open {}: {}",
                                             (state_folder / "instance.lock").string(), reason));
  const auto sealing = state->secrets->prepare_to_seal();
  ASSERT_FALSE(sealing);
  EXPECT_EQ(sealing.error(), "Could not protect a secret: " + reason);
  // As the web view's folders are made.
  const auto made = create_private_folder(state_folder);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), reason);

  EXPECT_EQ(snapshot(planted), before);
}

TEST(ForeignStateFolder, ALinkIsNeitherReadNorWritten) {
  expect_refused(
      [](const fs::path& state_folder) {
        const fs::path elsewhere = state_folder.parent_path().parent_path() / "elsewhere";
        fill_state_folder(elsewhere);
        fs::create_directory_symlink(elsewhere, state_folder);
        return elsewhere;
      },
      "is a link");
}

TEST(ForeignStateFolder, AFolderOfAnotherUserIsNeitherReadNorWritten) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "giving the folder to another user takes root";
  expect_refused(
      [](const fs::path& state_folder) {
        fill_state_folder(state_folder);
        for (const auto& entry : fs::recursive_directory_iterator(state_folder))
          EXPECT_EQ(::lchown(entry.path().c_str(), 4242, 4242), 0);
        EXPECT_EQ(::chown(state_folder.c_str(), 4242, 4242), 0);
        return state_folder;
      },
      "is owned by another user");
}

}  // namespace
}  // namespace vantoria
