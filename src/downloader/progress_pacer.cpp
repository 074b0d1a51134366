/*
 * Sums received bytes until an interval has passed, then turns the sum into one speed and starts
 * over. Bytes of calls that return nothing stay in the sum for the next report.
 */
#include "downloader/progress_pacer.h"

#include <cmath>
#include <limits>

namespace vantoria {

// last_report_ is set by calling now_, so now_ must stay declared before it.
ProgressPacer::ProgressPacer(SteadyNow now) : now_(std::move(now)), last_report_(now_()) {}

std::optional<std::uint64_t> ProgressPacer::add(std::uint64_t bytes) {
  bytes_since_report_ += bytes;
  const auto now = now_();
  const auto elapsed = now > last_report_ ? now - last_report_ : std::chrono::nanoseconds(0);
  if (std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) < kInterval)
    return std::nullopt;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double rate = static_cast<double>(bytes_since_report_) / seconds;
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  // A double outside the integer's range must not be cast, hence the cap. 500000 bytes in 0.5 s
  // give 1000000.
  const std::uint64_t speed = !(rate > 0)    ? 0
                              : rate >= kMax ? std::numeric_limits<std::uint64_t>::max()
                                             : static_cast<std::uint64_t>(rate);
  last_report_ = now;
  bytes_since_report_ = 0;
  return speed;
}

}  // namespace vantoria
