#pragma once
// Deadlines for the waits of tests: far above what a busy machine adds to an event that comes
// within milliseconds, so that only a fault reaches them.

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace vantoria::testing {

inline constexpr std::chrono::seconds kEventDeadline{60};

// Whether `done` held before `timeout` passed; it is asked again every 5 ms.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = kEventDeadline) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether the future got its value before `timeout` passed.
template <typename Future>
bool ready_within(const Future& future, std::chrono::milliseconds timeout = kEventDeadline) {
  return future.wait_for(timeout) == std::future_status::ready;
}

}  // namespace vantoria::testing
