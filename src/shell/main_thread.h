#pragma once
// GTK and WebKit may only be touched on the main thread; everything else posts its work there and
// goes on without waiting for it.

#include <functional>

namespace vantoria::shell {

// Runs the task on the main thread: at once when called there, else on the next loop iteration.
void post_to_main(std::function<void()> task);

[[nodiscard]] bool on_main_thread();

}  // namespace vantoria::shell
