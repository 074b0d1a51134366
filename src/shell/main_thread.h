#pragma once
// GTK and WebKit may only be touched on the main thread; everything else posts its work there and
// goes on without waiting for it.

#include <functional>

namespace vantoria::shell {

// Called once by main, on the thread that will run the GTK loop.
void mark_main_thread();

[[nodiscard]] bool on_main_thread();

// Runs the task on the main thread: at once when called there, else from the GTK loop.
void post_to_main(std::function<void()> task);

}  // namespace vantoria::shell
