#pragma once
// The native file and folder pickers, for commands running on worker threads.

#include <optional>
#include <string>
#include <string_view>

namespace vantoria::shell {

enum class PickKind { file, folder };

// Shows the dialog on the main thread and waits for the choice; nullopt when cancelled. Never
// called on the main thread (it would wait for itself), where it answers nullopt at once.
[[nodiscard]] std::optional<std::string> pick_path(PickKind kind, std::string_view title);

}  // namespace vantoria::shell
