/*
 * Converts task statuses to and from their names through one table, and supplies the client
 * settings configured for the build.
 */
#include "state/records.h"

#include <array>

namespace vantoria {

namespace {
// Indexed by the enum's value, so the order must follow TaskStatus.
constexpr std::array<std::string_view, 7> kStatusNames = {
    "queued", "downloading", "uploading", "paused", "completed", "failed", "cancelled"};
}

std::string_view task_status_name(TaskStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

std::optional<TaskStatus> task_status_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == name)
      return static_cast<TaskStatus>(i);
  }
  return std::nullopt;
}

GoogleAuthConfig default_auth_config() {
  return {VANTORIA_OAUTH_CLIENT_ID, VANTORIA_OAUTH_CLIENT_SECRET};
}

}  // namespace vantoria
