#pragma once
// Runs each piece of work on a thread at once: an idle thread when there is one, else a new one,
// so no long command or transfer ever waits for another. Idle threads are kept a while, because
// creating threads costs system calls that all threads contend for.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

namespace vantoria {

// Starts a detached thread running `body`; the system's reason when it gives no thread.
[[nodiscard]] std::expected<void, std::string> start_detached_thread(std::function<void()> body);

class CachedExecutor {
 public:
  using ThreadStarter = std::function<std::expected<void, std::string>(std::function<void()>)>;

  // The executor must outlive every thread it starts (idle threads wait on it for a while).
  explicit CachedExecutor(ThreadStarter start_thread = start_detached_thread);

  // Error "could not start a thread: …" when the work needed a new thread and none could be
  // started; the work is then dropped without running.
  [[nodiscard]] std::expected<void, std::string> run(std::function<void()> work);

  // The executor every AppHandle shares unless given another; never destroyed, since the process
  // ends with _exit.
  static CachedExecutor& shared();

 private:
  void worker_loop();

  ThreadStarter start_thread_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
};

}  // namespace vantoria
