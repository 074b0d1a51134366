#include "support/thread_gate.h"

#include <mutex>
#include <string>
#include <vector>

namespace vantoria::testing {

namespace {

// Never destroyed, like the shared executor: threads may still be idle in one at exit.
CachedExecutor* keep(std::unique_ptr<CachedExecutor> executor) {
  static auto* mutex = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<CachedExecutor>>;
  const std::lock_guard lock(*mutex);
  kept->push_back(std::move(executor));
  return kept->back().get();
}

}  // namespace

ThreadGate::ThreadGate()
    : executor_(keep(std::make_unique<CachedExecutor>(
          [refused = refused_,
           started = started_](std::function<void()> body) -> std::expected<void, std::string> {
            if (refused->load())
              return std::unexpected(std::string(kReason));
            auto result = start_detached_thread(std::move(body));
            if (result)
              ++*started;
            return result;
          }))) {}

}  // namespace vantoria::testing
