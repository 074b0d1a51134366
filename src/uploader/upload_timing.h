#pragma once
// Time as the upload worker sees it: the clock that spaces progress reports and measures speeds,
// and the retry waits that a pause or removal cuts short. Tests pass a fake one, so back-off
// sequences run in no real time.

#include <chrono>
#include <functional>

#include "state/app_state.h"

namespace vantoria {

struct UploadTiming {
  std::function<std::chrono::steady_clock::time_point()> now;
  // Waits `duration` unless the flag is set first (read at once, then every 50 ms); true when the
  // flag ended the wait.
  std::function<bool(std::chrono::milliseconds duration, const CancelFlag& cancel)>
      wait_unless_cancelled;
};

[[nodiscard]] UploadTiming real_upload_timing();

// The real clock's wait, whatever timing a run was given: a file's rest is measured against the
// times its drive stamps, which no fake clock moves.
[[nodiscard]] bool wait_in_real_time(std::chrono::milliseconds duration, const CancelFlag& cancel);

}  // namespace vantoria
