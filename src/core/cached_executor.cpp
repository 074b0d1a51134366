#include "core/cached_executor.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace vantoria {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(30);
}

std::expected<void, std::string> start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
}

CachedExecutor::CachedExecutor(ThreadStarter start_thread)
    : start_thread_(std::move(start_thread)) {}

CachedExecutor::~CachedExecutor() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_ready_.notify_all();
  // A leaving thread touches nothing of ours once it has let go of the lock.
  changed_.wait(lock, [this] { return threads_ == 0; });
}

bool CachedExecutor::wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return queue_.empty() && running_ == 0; });
}

CachedExecutor& CachedExecutor::shared() {
  static auto* executor = new CachedExecutor;  // outlives every thread that uses it
  return *executor;
}

std::expected<void, std::string> CachedExecutor::run(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  // Every queued piece beyond the idle threads gets a thread of its own.
  if (queue_.size() <= idle_) {
    work_ready_.notify_one();
    return {};
  }
  // Started under the lock, so that on failure the piece just queued is still the last one.
  if (auto started = start_thread_([this] { worker_loop(); }); !started) {
    queue_.pop_back();
    return std::unexpected("could not start a thread: " + started.error());
  }
  ++threads_;
  return {};
}

void CachedExecutor::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      const bool woken = work_ready_.wait_for(lock, kIdleLifetime,
                                              [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken || queue_.empty()) {
        --threads_;
        changed_.notify_all();
        return;
      }
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    work();
    work = nullptr;  // destroy what the work captured before going idle
    lock.lock();
    --running_;
    changed_.notify_all();
  }
}

}  // namespace vantoria
