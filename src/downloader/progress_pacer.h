#pragma once
// Spaces a download's progress reports at least 250 ms apart and measures the speed of each
// interval. The clock is passed in so that tests can drive it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace vantoria {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

class ProgressPacer {
 public:
  static constexpr auto kInterval = std::chrono::milliseconds(250);

  // The interval starts now.
  explicit ProgressPacer(SteadyNow now = std::chrono::steady_clock::now);

  // Counts `bytes` just received; when a report is due, returns the interval's speed in bytes per
  // second and starts the next interval.
  [[nodiscard]] std::optional<std::uint64_t> add(std::uint64_t bytes);

 private:
  SteadyNow now_;
  std::chrono::steady_clock::time_point last_report_;
  std::uint64_t bytes_since_report_ = 0;
};

}  // namespace vantoria
