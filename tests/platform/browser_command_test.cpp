#include "platform/browser_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/deadlines.h"
#include "support/temp_folder.h"

namespace vantoria {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::vector<std::string>>;

TEST(BrowserCommand, TheFormsOfTheVariable) {
  constexpr const char* kUrl = "https://a.example/x?q=1&r=%s 2";
  struct Case {
    const char* variable;
    Lines lines;
  };
  const Case cases[] = {
      {"firefox", {{"firefox", kUrl}}},
      {"/usr/bin/firefox %s", {{"/usr/bin/firefox", kUrl}}},
      {"chromium --new-window", {{"chromium", "--new-window", kUrl}}},
      {"  lynx\t-accept_all_cookies  ", {{"lynx", "-accept_all_cookies", kUrl}}},
      {"prog --url=%s --again=%s",
       {{"prog", std::string("--url=") + kUrl, std::string("--again=") + kUrl}}},
      {"firefox:chromium %s:w3m", {{"firefox", kUrl}, {"chromium", kUrl}, {"w3m", kUrl}}},
      {"::firefox: :", {{"firefox", kUrl}}},
      // Shell syntax is plain text: no substitution, no second command, no quoting.
      {"open 'a b'; rm $HOME", {{"open", "'a", "b';", "rm", "$HOME", kUrl}}},
      {"", {}},
      {" : ", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(browser_command_lines(c.variable, kUrl), c.lines) << c.variable;
}

// Waits (bounded) for a file the started program creates: a program started on a busy machine
// may run seconds later.
bool appears(const fs::path& path) {
  return testing::eventually([&] { return fs::exists(path); });
}

TEST(BrowserCommand, CommandsAreTriedInOrderWithoutAShell) {
  const testing::TempFolder folder;
  const char* old = std::getenv("BROWSER");
  const std::string saved = old ? old : "";

  // The first cannot start; the second gets the address (here a file name for touch to create,
  // ";" and all, which a shell would have split).
  ::setenv("BROWSER", "/nonexistent/browser --flag:touch %s", 1);
  const fs::path target = folder.path() / "opened;rm -rf x";
  EXPECT_TRUE(start_browser_from_environment(target.string()));
  EXPECT_TRUE(appears(target));

  ::setenv("BROWSER", "/nonexistent/a:/nonexistent/b %s", 1);
  const auto none = start_browser_from_environment("https://a.example/");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("/nonexistent/a: "), std::string::npos) << none.error();
  EXPECT_NE(none.error().find("; /nonexistent/b: "), std::string::npos) << none.error();

  ::unsetenv("BROWSER");
  EXPECT_FALSE(start_browser_from_environment("https://a.example/"));
  if (old)
    ::setenv("BROWSER", saved.c_str(), 1);
}

}  // namespace
}  // namespace vantoria
