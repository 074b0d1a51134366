#include "core/cached_executor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace vantoria {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(30);
}

CachedExecutor& CachedExecutor::shared() {
  static auto* executor = new CachedExecutor;  // outlives every thread that uses it
  return *executor;
}

void CachedExecutor::run(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    // Every queued piece beyond the idle threads gets a thread of its own.
    if (queue_.size() <= idle_) {
      work_ready_.notify_one();
      return;
    }
  }
  try {
    std::thread([this] { worker_loop(); }).detach();
  } catch (const std::system_error& e) {
    // Without threads no command can answer: a broken assumption, not a user error.
    std::fprintf(stderr, "could not start a thread: %s\n", e.what());
    std::_Exit(1);
  }
}

void CachedExecutor::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      const bool woken =
          work_ready_.wait_for(lock, kIdleLifetime, [this] { return !queue_.empty(); });
      --idle_;
      if (!woken)
        return;
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // destroy what the work captured before going idle
    lock.lock();
  }
}

}  // namespace vantoria
