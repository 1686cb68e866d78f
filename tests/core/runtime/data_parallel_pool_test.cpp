#include "core/runtime/data_parallel_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumivane::core::runtime {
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

// A body that throws, on a worker or on the caller: the loop still waits for every call
// in progress, and its caller gets the exception. The pool keeps working after it.
TEST(DataParallelPool, RethrowsAnExceptionOnceEveryCallHasReturned) {
  DataParallelPool pool(1);
  const std::thread::id caller = std::this_thread::get_id();
  struct Case {
    const char* what;
    bool worker_throws;  // else the caller throws, while the worker is inside a call
  };
  for (const Case c : {Case{"on a worker", true}, Case{"on the caller", false}}) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> worker_inside{false};
    std::atomic<bool> caller_threw{false};
    std::atomic<int> running{0};
    // Two iterations: the caller's waits until the worker is inside the other one.
    auto body = [&](std::size_t) {
      ++running;
      struct Leave {
        std::atomic<int>& running;
        ~Leave() { --running; }
      } leave{running};
      if (std::this_thread::get_id() == caller) {
        while (!worker_inside) std::this_thread::yield();
        if (!c.worker_throws) {
          caller_threw = true;
          throw std::runtime_error(c.what);
        }
        return;
      }
      worker_inside = true;
      if (c.worker_throws) throw std::runtime_error(c.what);
      while (!caller_threw) std::this_thread::yield();
      for (int i = 0; i < 10000; ++i) std::this_thread::yield();  // still using the body
    };
    try {
      pool.parallel_for(2, body);
      ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
    EXPECT_EQ(running, 0);  // no call outlives the loop
  }
  std::vector<std::atomic<int>> runs(100);
  pool.parallel_for(runs.size(), [&](std::size_t i) { ++runs[i]; });
  for (const auto& r : runs) EXPECT_EQ(r, 1);
}

// Once a call has thrown, the iterations not yet begun are skipped.
TEST(DataParallelPool, SkipsWhatIsLeftAfterAnException) {
  DataParallelPool pool(0);  // one thread: the order of the iterations is known
  int ran = 0;
  EXPECT_THROW(pool.parallel_for(10,
                                 [&](std::size_t i) {
                                   ++ran;
                                   if (i == 3) throw std::bad_alloc();
                                 }),
               std::bad_alloc);
  EXPECT_EQ(ran, 4);
}

}  // namespace
}  // namespace lumivane::core::runtime
