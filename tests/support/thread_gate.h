#pragma once
// Thread starts that a test can refuse, as a system that has run out of threads refuses them.
// Each gate has an executor of its own, kept to the end of the process because its idle threads
// wait on it for a while.

#include <atomic>
#include <memory>
#include <string_view>

#include "core/cached_executor.h"

namespace vantoria::testing {

class ThreadGate {
 public:
  static constexpr std::string_view kReason = "Resource temporarily unavailable";

  ThreadGate();
  [[nodiscard]] CachedExecutor& executor() const { return *executor_; }
  void refuse(bool refused) { refused_->store(refused); }
  // Threads started so far, refused ones not counted.
  [[nodiscard]] int started() const { return started_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> refused_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> started_ = std::make_shared<std::atomic<int>>(0);
  CachedExecutor* executor_;
};

}  // namespace vantoria::testing
