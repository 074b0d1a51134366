#include "core/background_save.h"

#include <cstdio>

#include "state/state_file.h"

namespace vantoria {

void save_state_in_background(const AppHandle& app) {
  // Saves coalesce: of many asked for at once, those a save under way already covers are skipped.
  (void)app.try_spawn([state = app.shared_state()] {
    if (auto saved = save_state(*state); !saved)
      std::fprintf(stderr, "%s\n", saved.error().c_str());
  });
}

}  // namespace vantoria
