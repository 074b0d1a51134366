#pragma once
// Runs each piece of work on a thread at once: an idle thread when there is one, else a new one,
// so no long command or transfer ever waits for another. Idle threads are kept a while, because
// creating threads costs system calls that all threads contend for.

#include <chrono>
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

  // Idle threads wait on the executor for a while: destroying it ends them first, and is only
  // allowed once no work runs (wait_until_idle).
  explicit CachedExecutor(ThreadStarter start_thread = start_detached_thread);
  ~CachedExecutor();
  CachedExecutor(const CachedExecutor&) = delete;
  CachedExecutor& operator=(const CachedExecutor&) = delete;

  // Error "could not start a thread: …" when the work needed a new thread and none could be
  // started; the work is then dropped without running.
  [[nodiscard]] std::expected<void, std::string> run(std::function<void()> work);

  // The executor every AppHandle shares unless given another; never destroyed, since the process
  // ends with _exit.
  static CachedExecutor& shared();

  // Whether every piece of work handed over has ended (none queued, none running) within `limit`.
  [[nodiscard]] bool wait_until_idle(std::chrono::milliseconds limit);

 private:
  void worker_loop();

  ThreadStarter start_thread_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable changed_;  // work ended or a thread left
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  std::size_t threads_ = 0;
  bool stopping_ = false;
};

}  // namespace vantoria
