#pragma once
// Runs each piece of work on a thread at once: an idle thread when there is one, else a new one,
// so no long command or transfer ever waits for another. Idle threads are kept a while, because
// creating threads costs system calls that all threads contend for.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vantoria {

class CachedExecutor {
 public:
  void run(std::function<void()> work);

  // The executor every AppHandle shares; never destroyed, since the process ends with _exit.
  static CachedExecutor& shared();

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
};

}  // namespace vantoria
