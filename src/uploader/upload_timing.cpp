/*
 * Waits on the steady clock in short slices, so that a cancel flag set meanwhile ends the wait
 * early, and offers that wait both on its own and bundled with the clock.
 */
#include "uploader/upload_timing.h"

#include <algorithm>
#include <thread>

namespace vantoria {

namespace {

constexpr auto kCancelPoll = std::chrono::milliseconds(50);

bool real_wait(std::chrono::milliseconds duration, const CancelFlag& cancel) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    // Read before the deadline, so a wait of zero still reports a flag that is already set.
    if (cancel->load(std::memory_order_acquire))
      return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return false;
    // The last slice is cut to what is left: 120 ms sleeps 50, 50 and 20.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kCancelPoll, deadline - now));
  }
}

}  // namespace

bool wait_in_real_time(std::chrono::milliseconds duration, const CancelFlag& cancel) {
  return real_wait(duration, cancel);
}

UploadTiming real_upload_timing() {
  return UploadTiming{[] { return std::chrono::steady_clock::now(); }, real_wait};
}

}  // namespace vantoria
