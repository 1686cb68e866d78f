#include "core/runtime/data_parallel_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lumivane::runtime {
namespace {

TEST(DataParallelPool, RunsEveryIterationOnce) {
  for (std::size_t workers : {0u, 1u, 4u}) {
    DataParallelPool pool(workers);
    for (std::size_t count : {0u, 1u, 2u, 1000u}) {
      std::vector<std::atomic<int>> runs(count);
      pool.parallel_for(count, [&](std::size_t i) { ++runs[i]; });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i], 1) << workers << " " << i;
    }
  }
}

// Loops started from inside a loop's body, and from several threads at once, finish.
TEST(DataParallelPool, FinishesNestedAndConcurrentLoops) {
  DataParallelPool pool(2);
  std::atomic<int> total{0};
  std::vector<std::jthread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      pool.parallel_for(8,
                        [&](std::size_t) { pool.parallel_for(8, [&](std::size_t) { ++total; }); });
    });
  }
  callers.clear();
  EXPECT_EQ(total, 4 * 8 * 8);
  EXPECT_GE(DataParallelPool::shared().workers() + 1, 1u);
}

}  // namespace
}  // namespace lumivane::runtime
