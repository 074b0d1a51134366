/*
 * Turns the BROWSER variable into argument vectors and starts the first one that will run. The
 * same splitter cuts the variable into commands and each command into words, then the address is
 * put into the words. Because splitting comes first, nothing in the address can add a word or a
 * command. Launch failures are collected and reported only when every command has failed.
 */
#include "platform/browser_command.h"

#include <glib.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace vantoria {

namespace {

constexpr std::string_view kPlaceholder = "%s";

// Cuts at any one of the separator characters and drops empty pieces, so "a::b" gives a and b.
// When no separator is left, end is the text's size, and start = end + 1 then ends the loop.
std::vector<std::string_view> split_at(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    if (end > start)
      pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string replace_placeholders(std::string_view argument, std::string_view url) {
  std::string out;
  std::size_t start = 0;
  // The search runs over the argument and resumes after each placeholder, so a "%s" inside the
  // inserted address is left alone.
  for (std::size_t at = argument.find(kPlaceholder); at != std::string_view::npos;
       at = argument.find(kPlaceholder, start)) {
    out += argument.substr(start, at - start);
    out += url;
    start = at + kPlaceholder.size();
  }
  out += argument.substr(start);
  return out;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

std::expected<void, std::string> spawn(const std::vector<std::string>& arguments) {
  // The pointers borrow from arguments, which must stay unchanged until the call returns; GLib
  // needs the closing null to find the end.
  std::vector<char*> argv;
  for (const auto& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  GError* raw = nullptr;
  if (g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    &raw)) {
    return {};
  }
  const std::unique_ptr<GError, GErrorFree> error(raw);
  return std::unexpected(std::string(error ? error->message : "unknown error"));
}

}  // namespace

std::vector<std::vector<std::string>> browser_command_lines(std::string_view browser_variable,
                                                            std::string_view url) {
  std::vector<std::vector<std::string>> commands;
  for (const auto entry : split_at(browser_variable, ":")) {
    const auto words = split_at(entry, " \t\n\r\f\v");
    if (words.empty())
      continue;
    std::vector<std::string> arguments;
    bool placed = false;
    for (const auto word : words) {
      // Checked on the original word, since after the replacement the placeholder is gone. One hit
      // in any word is enough to keep the address from being appended again.
      placed = placed || word.find(kPlaceholder) != std::string_view::npos;
      arguments.push_back(replace_placeholders(word, url));
    }
    if (!placed)
      arguments.emplace_back(url);
    commands.push_back(std::move(arguments));
  }
  return commands;
}

std::expected<void, std::string> start_browser_from_environment(std::string_view url) {
  const char* variable = std::getenv("BROWSER");
  const auto commands = browser_command_lines(variable ? variable : "", url);
  if (commands.empty())
    return std::unexpected("$BROWSER names no command");
  std::string failures;
  for (const auto& command : commands) {
    auto started = spawn(command);
    if (started)
      return {};
    // command.front() is valid because entries without words never become commands.
    failures +=
        fmt::format("{}{}: {}", failures.empty() ? "" : "; ", command.front(), started.error());
  }
  return std::unexpected(failures);
}

}  // namespace vantoria
