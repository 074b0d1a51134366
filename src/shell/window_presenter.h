#pragma once
// Lets a second start of the application bring the running window to the front: the running one
// owns a session-bus name derived from its state folder and answers "Present"; a second start asks
// it. Without a session bus both sides quietly do nothing.

#include <filesystem>

#include <gtk/gtk.h>

namespace vantoria::shell {

// Owns the name for `state_folder` and presents `window` when asked. Call on the main thread.
void offer_window_presenting(const std::filesystem::path& state_folder, GtkWindow* window);

// Asks the process that holds `state_folder` to present its window; false when nobody answered.
[[nodiscard]] bool ask_running_window_to_present(const std::filesystem::path& state_folder);

}  // namespace vantoria::shell
