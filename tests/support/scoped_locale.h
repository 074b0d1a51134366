#pragma once
// Switches the process's LC_CTYPE to a named locale for one scope (tests of locale-independent
// text handling). When the system has not generated the locale, it is compiled into a private
// folder with localedef and found through LOCPATH.

#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace vantoria::testing {

class ScopedLocale {
 public:
  // name: for example "tr_TR.UTF-8". Check active() before relying on it.
  explicit ScopedLocale(const std::string& name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  [[nodiscard]] bool active() const { return active_; }
  // Why the locale could not be set, for a skip message.
  [[nodiscard]] const std::string& problem() const { return problem_; }

 private:
  std::string previous_;
  std::optional<std::string> previous_locpath_;
  std::optional<TempFolder> compiled_;
  bool active_ = false;
  std::string problem_;
};

}  // namespace vantoria::testing
