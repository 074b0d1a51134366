/*
 * Tries setlocale with the system's locales first, then again with LOCPATH set to a folder that
 * localedef has filled. The old LC_CTYPE and LOCPATH are saved before either changes, and the
 * destructor restores both. They belong to the whole process, so scopes must nest.
 */
#include "support/scoped_locale.h"

#include <sys/wait.h>

#include <clocale>
#include <cstdlib>

#include <fmt/format.h>

namespace vantoria::testing {

namespace {

// "tr_TR.UTF-8" -> {"tr_TR", "UTF-8"}.
std::pair<std::string, std::string> split_name(const std::string& name) {
  // Without a dot the charmap defaults: "tr_TR" gives {"tr_TR", "UTF-8"}.
  const auto dot = name.find('.');
  if (dot == std::string::npos)
    return {name, "UTF-8"};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

ScopedLocale::ScopedLocale(const std::string& name) {
  // Copied at once, since a later setlocale may overwrite the string.
  if (const char* current = std::setlocale(LC_CTYPE, nullptr))
    previous_ = current;
  if (const char* locpath = std::getenv("LOCPATH"))
    previous_locpath_ = locpath;
  if (std::setlocale(LC_CTYPE, name.c_str()) != nullptr) {
    active_ = true;
    return;
  }
  compiled_.emplace();
  const auto [source, charmap] = split_name(name);
  const std::string command = fmt::format("localedef -i '{}' -f '{}' '{}' >/dev/null 2>&1", source,
                                          charmap, (compiled_->path() / name).string());
  const int status = std::system(command.c_str());
  if (status != 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 1)) {
    // localedef exits 1 for warnings yet writes the locale.
    problem_ = fmt::format(
        "the locale {} is not installed and localedef could not build it "
        "(install the \"locales\" package)",
        name);
  }
  ::setenv("LOCPATH", compiled_->path().c_str(), 1);
  if (std::setlocale(LC_CTYPE, name.c_str()) != nullptr) {
    active_ = true;
    problem_.clear();
    return;
  }
  if (problem_.empty())
    problem_ = fmt::format("the locale {} could not be set", name);
}

// LOCPATH goes back first, so that the old locale is looked up where it was found before.
// compiled_ is deleted after this body.
ScopedLocale::~ScopedLocale() {
  if (previous_locpath_) {
    ::setenv("LOCPATH", previous_locpath_->c_str(), 1);
  } else {
    ::unsetenv("LOCPATH");
  }
  std::setlocale(LC_CTYPE, previous_.empty() ? "C" : previous_.c_str());
}

}  // namespace vantoria::testing
