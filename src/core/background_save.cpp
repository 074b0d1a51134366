#include "core/background_save.h"

#include <cstdio>

#include "state/state_file.h"

namespace vantoria {

std::future<void> save_state_in_background(const AppHandle& app) {
  auto ended = std::make_shared<std::promise<void>>();
  auto future = ended->get_future();
  // Saves coalesce: of many asked for at once, those a save under way already covers are skipped.
  const auto started = app.try_spawn([state = app.shared_state(), ended] {
    if (auto saved = save_state(*state); !saved)
      std::fprintf(stderr, "%s\n", saved.error().c_str());
    ended->set_value();
  });
  if (!started)
    ended->set_value();
  return future;
}

}  // namespace vantoria
