#pragma once
// A wake-up channel of one queue: an unbounded counter of empty messages. Every send adds one,
// every receive takes one, so each wake-up causes exactly one scheduler pass.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vantoria {

class WakeChannel {
 public:
  void send() {
    {
      std::lock_guard lock(mutex_);
      if (closed_)
        return;
      ++pending_;
    }
    ready_.notify_one();
  }

  // Waits for a message; false once the channel is closed and drained.
  [[nodiscard]] bool receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return pending_ > 0 || closed_; });
    if (pending_ == 0)
      return false;
    --pending_;
    return true;
  }

  // As receive, but gives up after `limit`: false when no message came in time.
  template <class Rep, class Period>
  [[nodiscard]] bool receive_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [&] { return pending_ > 0 || closed_; });
    if (pending_ == 0)
      return false;
    --pending_;
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::uint64_t pending_ = 0;
  bool closed_ = false;
};

}  // namespace vantoria
