#include "core/cached_executor.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "support/deadlines.h"
#include "support/thread_gate.h"

namespace vantoria {
namespace {

TEST(CachedExecutor, ARefusedThreadDropsOnlyTheWorkThatNeededIt) {
  testing::ThreadGate gate;
  CachedExecutor& executor = gate.executor();

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first_done;
  ASSERT_TRUE(executor.run([released, &first_done] {
    released.wait();
    first_done.set_value();
  }));
  EXPECT_EQ(gate.started(), 1);

  // The only thread is busy: the next piece needs a new one, which is refused.
  gate.refuse(true);
  auto witness = std::make_shared<int>(0);
  const auto refused = executor.run([witness] { *witness = 1; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "could not start a thread: " + std::string(testing::ThreadGate::kReason));
  EXPECT_EQ(witness.use_count(), 1) << "the refused work is still held";

  // The running piece goes on; once its thread is idle, it takes new work without a new thread.
  release.set_value();
  ASSERT_TRUE(testing::ready_within(first_done.get_future()));
  std::promise<void> later_done;
  ASSERT_TRUE(testing::eventually(
      [&] { return executor.run([&later_done] { later_done.set_value(); }).has_value(); }));
  EXPECT_TRUE(testing::ready_within(later_done.get_future()));
  EXPECT_EQ(*witness, 0);
  EXPECT_EQ(gate.started(), 1);
}

}  // namespace
}  // namespace vantoria
