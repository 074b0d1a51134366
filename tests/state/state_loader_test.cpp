/*
 * These tests turn JSON text or a state file into app state and check what the loader keeps,
 * replaces or drops. Simple cases go through loaded_from, which loads one text into a fresh
 * TestApp and returns a copy of the members under test. The sealed-value cases save with one app
 * or start, load where the key cannot be reached, change an unrelated limit, save again and then
 * compare the file. Expected texts and values sit beside each test, while the default state is
 * spelled out once in expect_defaults.
 */
#include "state/state_loader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "platform/data_protection.h"
#include "state/json_reader.h"
#include "state/state_file.h"
#include "support/session_keyring.h"
#include "support/silent_bus.h"
#include "support/test_app.h"

namespace vantoria {
namespace {

using testing::sample_download;
using testing::sample_upload;
using testing::TestApp;

// Gives the text of a JSON array, ready to be placed as the value of a "downloads" member.
std::string task_list(std::initializer_list<DownloadTask> tasks) {
  return serialize_download_tasks_response(std::vector<DownloadTask>(tasks));
}

// Copies member by member out of the guard, because the app and its state end with this function.
// A test that looks at another member of StateData needs that member added here, or it would see
// only the default.
StateData loaded_from(std::string_view text) {
  TestApp app;
  load_state_from_text(app.state(), text);
  auto data = app.state().state.read();
  StateData copy;
  copy.config = data->config;
  copy.tokens = data->tokens;
  copy.user = data->user;
  copy.downloads = data->downloads;
  copy.uploads = data->uploads;
  copy.max_concurrent_downloads = data->max_concurrent_downloads;
  copy.max_concurrent_uploads = data->max_concurrent_uploads;
  return copy;
}

// The limits are checked against 4, so a text that carries another limit, such as 7, shows whether
// any part of it was taken. `what` labels each failure with the input that caused it.
void expect_defaults(const StateData& d, std::string_view what) {
  EXPECT_EQ(d.config, default_auth_config()) << what;
  EXPECT_FALSE(d.tokens) << what;
  EXPECT_FALSE(d.user) << what;
  EXPECT_TRUE(d.downloads.empty()) << what;
  EXPECT_TRUE(d.uploads.empty()) << what;
  EXPECT_EQ(d.max_concurrent_downloads, 4u) << what;
  EXPECT_EQ(d.max_concurrent_uploads, 4u) << what;
}

// `levels` arrays, each the only element of the one around it.
std::string nested_arrays(std::size_t levels) {
  // Two levels give "[[]]".
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(StateLoader, BrokenFilesGiveDefaults) {
  // A member nested past the reader's bound makes the whole file broken: copying a value
  // 100,000 deep overflowed the stack at every start.
  const auto with_limit_and = [](std::string_view key, const std::string& value) {
    // The limit of 7 is valid by itself and stands before the nested member. A loader that kept
    // the good part of such a file would show 7 where expect_defaults wants 4. Doubled braces are
    // fmt's way to write a single one.
    return fmt::format(R"({{"max_concurrent_downloads":7,"{}":{}}})", key, value);
  };
  // The texts cover empty input, bytes that are not JSON, text after a complete value, valid JSON
  // that is not an object, and nesting that is too deep. The last one has kMaxJsonDepth arrays
  // inside the outer object, so the object's own level takes it past the bound.
  const std::string texts[] = {
      "",
      "   ",
      "\xFF\xFE{}",
      "not json",
      R"({"downloads":[]} x)",
      "[1,2]",
      "42",
      "null",
      "{",
      with_limit_and("config", nested_arrays(100'000)),
      with_limit_and("tokens", nested_arrays(100'000)),
      with_limit_and("user", nested_arrays(100'000)),
      with_limit_and("downloads", "[" + nested_arrays(100'000) + "]"),
      with_limit_and("config", nested_arrays(kMaxJsonDepth)),
  };
  // The label is cut to 80 characters, since the nested texts run to more than 200,000.
  for (const std::string& text : texts)
    expect_defaults(loaded_from(text), text.substr(0, 80));
  // Nothing has been written to this app's state file, so load_state has no text to start from and
  // must still leave a usable state.
  TestApp missing;
  load_state(missing.state());
  EXPECT_TRUE(missing.state().state.read()->downloads.empty());
}

TEST(StateLoader, LimitsAreClamped) {
  struct Case {
    const char* value;
    std::uint64_t expected;
  };
  // Whole numbers from zero up are brought into 1 to 40: 0 becomes 1, 41 becomes 40, and the
  // largest 64-bit value becomes 40 without wrapping. A negative number is not raised to 1 but
  // gives the default 4, as do a quoted number, null and true.
  const Case cases[] = {{"0", 1},     {"1", 1},    {"40", 40}, {"41", 40},
                        {"1000", 40}, {"4.0", 4},  {"-3", 4},  {"\"8\"", 4},
                        {"null", 4},  {"true", 4}, {"7", 7},   {"18446744073709551615", 40}};
  for (const auto& c : cases) {
    // Both limits get the same value in one text, so the two members are held to one rule.
    const auto d = loaded_from(std::string(R"({"max_concurrent_downloads":)") + c.value +
                               R"(,"max_concurrent_uploads":)" + c.value + "}");
    EXPECT_EQ(d.max_concurrent_downloads, c.expected) << c.value;
    EXPECT_EQ(d.max_concurrent_uploads, c.expected) << c.value;
  }
}

TEST(StateLoader, EachMemberIsTakenOnItsOwn) {
  // A broken download list empties only that list.
  auto broken = Json::parse(task_list({sample_download("a")}));
  // A task without "status" cannot be read, which makes the list around it unusable while the JSON
  // itself stays valid.
  broken[0].erase("status");
  // The broken list comes first, so the members after it prove that loading went on. The null id
  // and picture do not cost the user, and the unknown member is passed over.
  const auto d = loaded_from(
      R"({"downloads":)" + broken.dump() + R"(,"uploads":[)" +
      serialize_upload_task_response(sample_upload("u")) +
      R"(],"tokens":null,"user":{"id":null,"email":"e@x","name":"N","picture":null,"auth_method":"cookie"},)"
      R"("unknown":{"x":1},"max_concurrent_uploads":3})");
  EXPECT_TRUE(d.downloads.empty());
  ASSERT_EQ(d.uploads.size(), 1u);
  EXPECT_FALSE(d.tokens);
  ASSERT_TRUE(d.user);
  EXPECT_EQ(d.user->email, "e@x");
  EXPECT_EQ(d.max_concurrent_uploads, 3u);

  // Of two members with one key, the last one stands.
  const auto twice =
      loaded_from(R"({"downloads":[],"downloads":)" + task_list({sample_download("b")}) + "}");
  ASSERT_EQ(twice.downloads.size(), 1u);
  EXPECT_EQ(twice.downloads[0].id, "b");
}

TEST(StateLoader, InterruptedTasksComeBackPaused) {
  using S = TaskStatus;
  // Pairs of stored and expected status. Only queued and downloading turn into paused in a
  // download list; finished states stay, and so does uploading, which is not an active state for a
  // download.
  const std::pair<S, S> downloads[] = {{S::queued, S::paused},      {S::downloading, S::paused},
                                       {S::paused, S::paused},      {S::completed, S::completed},
                                       {S::failed, S::failed},      {S::cancelled, S::cancelled},
                                       {S::uploading, S::uploading}};
  std::vector<DownloadTask> list;
  for (auto [stored, _] : downloads) {
    auto t = sample_download("d", stored);
    // The message is set on every task to show that a change of status leaves it alone.
    t.error_message = "boom";
    list.push_back(t);
  }
  // The mirror case for uploads: queued and uploading become paused, while downloading is left as
  // it was.
  std::vector<UploadTask> uploads = {sample_upload("u1", S::queued),
                                     sample_upload("u2", S::uploading),
                                     sample_upload("u3", S::downloading)};
  std::string text = R"({"downloads":)" + serialize_download_tasks_response(list) +
                     R"(,"uploads":[)" + serialize_upload_task_response(uploads[0]) + "," +
                     serialize_upload_task_response(uploads[1]) + "," +
                     serialize_upload_task_response(uploads[2]) + "]}";
  const auto d = loaded_from(text);
  // Stops the test on a wrong count, because the loop below uses the same index for both lists.
  ASSERT_EQ(d.downloads.size(), std::size(downloads));
  for (std::size_t i = 0; i < d.downloads.size(); ++i) {
    EXPECT_EQ(d.downloads[i].status, downloads[i].second) << i;
    EXPECT_EQ(d.downloads[i].speed, 0u);
    EXPECT_EQ(d.downloads[i].downloaded_bytes, 250u);
    EXPECT_EQ(d.downloads[i].error_message, "boom");
  }
  ASSERT_EQ(d.uploads.size(), 3u);
  EXPECT_EQ(d.uploads[0].status, S::paused);
  EXPECT_EQ(d.uploads[1].status, S::paused);
  EXPECT_EQ(d.uploads[2].status, S::downloading);
  EXPECT_EQ(d.uploads[1].speed, 0u);
}

TEST(StateLoader, ClientSettingsRules) {
  // Inside the raw string \t is a JSON escape, so the id is only white space once decoded, and a
  // blank id counts as no client settings.
  EXPECT_EQ(loaded_from(R"({"config":{"client_id":"  \t ","client_secret":"s"}})").config,
            default_auth_config());
  // A missing secret drops the whole pair, whereas the empty secret in the next check is accepted
  // as it stands.
  EXPECT_EQ(loaded_from(R"({"config":{"client_id":"id"}})").config, default_auth_config());
  EXPECT_EQ(loaded_from(R"({"config":{"client_id":"id","client_secret":""}})").config,
            (GoogleAuthConfig{"id", ""}));
  // Plain secrets from older files still load.
  const auto plain = loaded_from(
      R"({"tokens":{"access_token":"plain-a","refresh_token":"plain-r","expires_in":10,)"
      R"("token_type":"Bearer","cookies":null}})");
  ASSERT_TRUE(plain.tokens);
  EXPECT_EQ(plain.tokens->access_token, "plain-a");
  EXPECT_EQ(plain.tokens->expires_in, 10u);
}

// Sealed with a key this start cannot reach (another account's file, a keyring that did not
// answer): signed out meanwhile, and the stored values survive every save until replaced.
TEST(StateLoader, SealedValuesThatCannotBeOpenedAreKeptUntilReplaced) {
  TestApp writer;
  const GoogleAuthConfig config{"my-client.apps", "my-secret"};
  const GoogleTokens tokens{"a", "r", 1, "Bearer", std::nullopt};
  const GoogleUser user{"1", "ann@example.com", "Ann", std::nullopt, "oauth"};
  {
    // The block ends the write guard before save_state runs on the same state.
    auto data = writer.state().state.write();
    data->config = config;
    data->tokens = tokens;
    data->user = user;
  }
  ASSERT_TRUE(save_state(writer.state()));
  const Json written = Json::parse(testing::read_file(writer.state_file()));

  TestApp reader;
  // The reader gets the writer's file text but not its key, so the sealed members cannot be opened
  // here.
  load_state_from_text(reader.state(), testing::read_file(writer.state_file()));
  {
    auto data = reader.state().state.read();
    EXPECT_FALSE(data->tokens);
    EXPECT_FALSE(data->user);
    EXPECT_EQ(data->config, default_auth_config());
  }
  EXPECT_EQ(invoke_command(reader.handle(), "get_current_user", ""), "null");
  // A change to an unrelated member makes the save below a real rewrite of the file, with the
  // unopened values carried through it.
  reader.state().state.write()->max_concurrent_downloads = 7;
  ASSERT_TRUE(save_state(reader.state()));
  const Json kept = Json::parse(testing::read_file(reader.state_file()));
  // Compares the stored forms, not opened values: the reader must hand back just what the writer
  // sealed.
  for (const char* member : {"config", "tokens", "user"})
    EXPECT_EQ(kept[member], written[member]) << member;
  EXPECT_EQ(kept["max_concurrent_downloads"], 7);

  // Where the key is found again, everything opens.
  testing::write_file(writer.state_file(), testing::read_file(reader.state_file()));
  {
    // The writer's key opens the values after they have passed through the reader's load and save.
    const auto again = writer.reloaded();
    auto data = again->state.read();
    EXPECT_EQ(data->config, config);
    EXPECT_EQ(data->tokens, tokens);
    EXPECT_EQ(data->user, user);
  }

  // A sign-out replaces the kept sign-in, new client settings the kept ones.
  ASSERT_EQ(invoke_command(reader.handle(), "logout_google", ""), "null");
  Json now = Json::parse(testing::read_file(reader.state_file()));
  EXPECT_TRUE(now["tokens"].is_null());
  EXPECT_TRUE(now["user"].is_null());
  // Signing out touches only tokens and user; the client settings that could not be opened are
  // still kept.
  EXPECT_EQ(now["config"], written["config"]);
  ASSERT_EQ(invoke_command(reader.handle(), "save_auth_config",
                           R"({"config":{"client_id":"new","client_secret":"s2"}})"),
            "null");
  now = Json::parse(testing::read_file(reader.state_file()));
  EXPECT_EQ(now["config"]["client_id"], "new");
}

// What could not be opened goes back as the file held it: its keys in the file's order, escapes
// and number forms as written; only white space between tokens is dropped.
TEST(StateLoader, ValuesThatCannotBeOpenedGoBackAsStored) {
  TestApp writer;
  {
    auto data = writer.state().state.write();
    data->config = {"my-client.apps", "my-secret"};
    data->tokens = GoogleTokens{"a", "r", 1, "Bearer", std::nullopt};
    data->user = GoogleUser{"1", "ann@example.com", "Ann", std::nullopt, "oauth"};
  }
  ASSERT_TRUE(save_state(writer.state()));
  const std::string written = testing::read_file(writer.state_file());
  std::string edited = written;
  const std::string name = R"("name":"Ann")";
  // Forms that a parse and a fresh dump would change: an escaped letter, an escaped slash, and a
  // number with a trailing zero and an exponent. The raw string puts the backslashes into the file
  // as they are.
  edited.replace(edited.find(name), name.size(), R"("name":"Ann\u00e9\/","zz":1.50E+1)");
  std::string spaced;
  bool in_string = false;
  // Adds white space after each comma, colon and opening brace outside strings. A backslash inside
  // a string takes the next character along, so an escaped quote does not end the string. {"a":1
  // thus gets gaps after the brace and the colon, but none within a name.
  for (std::size_t i = 0; i < edited.size(); ++i) {
    spaced += edited[i];
    if (in_string && edited[i] == '\\')
      spaced += edited[++i];
    else if (edited[i] == '"')
      in_string = !in_string;
    else if (!in_string && (edited[i] == ',' || edited[i] == ':' || edited[i] == '{'))
      spaced += " \n\t";
  }

  struct Case {
    const char* name;
    std::string stored;
    std::string kept;  // the form the members go back in
  };
  const std::string mark = "\xEF\xBB\xBF";  // an editor's byte-order mark
  const Case cases[] = {
      {"as this program writes it", written, written},
      {"with forms of its own", edited, edited},
      {"with white space", spaced, edited},
      {"after a byte-order mark", mark + written, written},
      {"after a byte-order mark, with forms of its own and white space", mark + spaced, edited},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp reader;
    testing::write_file(reader.state_file(), c.stored);
    // The reloaded state reads the reader's own file, which holds values sealed by the writer.
    const auto restarted = reader.reloaded();
    EXPECT_FALSE(restarted->state.read()->tokens);
    restarted->state.write()->max_concurrent_uploads = 3;
    ASSERT_TRUE(save_state(*restarted));
    const std::string saved = testing::read_file(reader.state_file());
    // Only the text before "downloads" is compared, which holds the members that could not be
    // opened. The limit changed above comes later and is checked separately.
    EXPECT_EQ(saved.substr(0, saved.find(R"(,"downloads":)")),
              c.kept.substr(0, c.kept.find(R"(,"downloads":)")));
    EXPECT_NE(saved.find(R"("max_concurrent_uploads":3)"), std::string::npos);
  }
}

// The file starts with a task marked downloading. Loading alone pauses it, and the save must write
// that new status, not the stored one.
TEST(StateLoader, SaveAfterLoadWritesPausedStatuses) {
  TestApp app;
  testing::write_file(
      app.state_file(),
      R"({"downloads":)" + task_list({sample_download("d", TaskStatus::downloading)}) + "}");
  auto restarted = app.reloaded();
  ASSERT_TRUE(save_state(*restarted));
  const std::string text = testing::read_file(app.state_file());
  EXPECT_NE(text.find(R"("speed":0,"status":"paused")"), std::string::npos) << text;
}

// A start whose keyring does not answer: signed out, and its saves keep what the keyring's key
// sealed, so the next start with the keyring is signed in again.
TEST(StateLoader, AKeyringThatDoesNotAnswerKeepsTheSignInForTheNextStart) {
  // Declared first so that it is destroyed last, after the keyring and the silent bus that use
  // paths inside it.
  const testing::TempFolder folder;
  auto keyring = test::SessionKeyring::start(folder.path() / "keyring");
  if (!keyring)
    GTEST_SKIP() << "could not start a test keyring: " << keyring.error();
  const testing::SilentBus silent(folder.path());
  ASSERT_TRUE(silent.listening());
  const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A copy is needed because the setenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string saved_bus = old_bus ? old_bus : "";
  const auto state_folder = folder.path() / "state";
  // Each call acts as one program start: all share the state folder, and only the bus address
  // differs. The address is set before the SecretProtector is made and the state loaded, so that
  // the key lookup sees it.
  const auto start = [&](const std::string& bus) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    auto state = std::make_shared<AppState>();
    state->state_file_path = [state_folder]() -> std::optional<std::filesystem::path> {
      std::filesystem::create_directories(state_folder);
      return state_folder / "state.json";
    };
    state->secrets = std::make_shared<SecretProtector>(state_folder, KeyBackend::automatic);
    load_state(*state);
    return state;
  };

  const GoogleTokens tokens{"a", "r", 1, "Bearer", std::nullopt};
  const GoogleUser user{"1", "ann@example.com", "Ann", std::nullopt, "oauth"};
  {
    auto first = start((*keyring)->bus_address());
    {
      auto data = first->state.write();
      data->tokens = tokens;
      data->user = user;
    }
    ASSERT_TRUE(save_state(*first));
    // Proves that the key really came from the keyring. With a key stored elsewhere, the start on
    // the silent bus could open the values and the test would show nothing.
    ASSERT_EQ(first->secrets->key_store_in_use(), "secret-service");
  }
  {
    auto without_keyring = start(silent.address());
    EXPECT_FALSE(without_keyring->state.read()->tokens);
    EXPECT_FALSE(without_keyring->state.read()->user);
    // The new limit marks this save, so the last start can tell that it reads the file written
    // without the keyring.
    without_keyring->state.write()->max_concurrent_uploads = 2;
    ASSERT_TRUE(save_state(*without_keyring));
  }
  {
    auto with_keyring = start((*keyring)->bus_address());
    auto data = with_keyring->state.read();
    EXPECT_EQ(data->tokens, tokens);
    EXPECT_EQ(data->user, user);
    EXPECT_EQ(data->max_concurrent_uploads, 2u);
  }
  // Puts the variable back for later tests in this process, and removes it if it was not set
  // before, which differs from setting it empty.
  if (old_bus)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace vantoria
