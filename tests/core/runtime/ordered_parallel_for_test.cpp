#include "core/runtime/ordered_parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace lumivane::core::runtime {
namespace {

// What a run saw: the items taken in the order taken, and whether anything broke the rules.
struct Watch {
  std::mutex mutex;
  std::vector<std::size_t> taken;
  std::vector<std::uint64_t> weights;  // of every item
  std::vector<bool> made;
  std::size_t held = 0;                // begun and not yet taken
  std::uint64_t held_weight = 0;
  std::size_t most_held = 0;
  bool over_weight = false;            // more than one item held past the window's weight
  bool taken_unmade = false;
  std::atomic<int> taking{0};
  bool taken_at_once = false;
};

void run_watched(DataParallelPool& pool, std::size_t count, OrderedWindow window, Watch& watch,
                 std::size_t stop_at = SIZE_MAX) {
  watch.made.assign(count, false);
  ordered_parallel_for(
      pool, count, window, [&](std::size_t i) { return watch.weights[i]; },
      [&](std::size_t i) {
        {
          std::lock_guard lock(watch.mutex);
          ++watch.held;
          watch.held_weight += watch.weights[i];
          if (watch.held > watch.most_held) watch.most_held = watch.held;
          if (watch.held > 1 && watch.held_weight > window.weight) watch.over_weight = true;
        }
        std::lock_guard lock(watch.mutex);
        watch.made[i] = true;
      },
      [&](std::size_t i) {
        if (++watch.taking > 1) watch.taken_at_once = true;
        {
          std::lock_guard lock(watch.mutex);
          if (!watch.made[i]) watch.taken_unmade = true;
          watch.taken.push_back(i);
          --watch.held;
          watch.held_weight -= watch.weights[i];
        }
        --watch.taking;
        return i != stop_at;
      });
}

TEST(OrderedParallelFor, TakesEveryItemOnceInOrderWithinTheWindow) {
  struct Case {
    std::size_t workers, count;
    OrderedWindow window;
  };
  for (const Case c : {Case{0, 0, {4, 100}}, Case{0, 5, {1, 0}}, Case{1, 2, {2, 100}},
                       Case{4, 1000, {1, 100}}, Case{4, 1000, {3, 100}},
                       Case{4, 1000, {64, 100}}, Case{4, 1000, {64, 1000000}}}) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, " << c.count << " items, window "
                                      << c.window.items << "/" << c.window.weight);
    DataParallelPool pool(c.workers);
    Watch watch;
    // Weights of 1 to 60, and now and then one past the window's weight.
    for (std::size_t i = 0; i < c.count; ++i) watch.weights.push_back(i % 97 == 5 ? 150 : i % 60 + 1);
    run_watched(pool, c.count, c.window, watch);
    std::vector<std::size_t> in_order(c.count);
    for (std::size_t i = 0; i < c.count; ++i) in_order[i] = i;
    EXPECT_EQ(watch.taken, in_order);
    EXPECT_LE(watch.most_held, c.window.items);
    EXPECT_FALSE(watch.over_weight);
    EXPECT_FALSE(watch.taken_unmade);
    EXPECT_FALSE(watch.taken_at_once);
  }
}

// Once `take` answers false, nothing more is taken, and nothing more begun than the
// window held then.
TEST(OrderedParallelFor, EndsWhenTakeAnswersFalse) {
  DataParallelPool pool(4);
  Watch watch;
  watch.weights.assign(1000, 1);
  run_watched(pool, 1000, {8, 100}, watch, 10);
  ASSERT_EQ(watch.taken.size(), 11u);
  EXPECT_EQ(watch.taken.back(), 10u);
  std::size_t made = 0;
  for (const bool m : watch.made) made += m ? 1 : 0;
  EXPECT_LE(made, 11u + 8u);
}

// A throw in `make` or `take`, on any thread, reaches the caller once every `make` begun
// has returned, while other threads wait for room that will never come.
TEST(OrderedParallelFor, RethrowsTheFirstExceptionAndEnds) {
  for (const bool in_make : {true, false}) {
    SCOPED_TRACE(in_make ? "in make" : "in take");
    DataParallelPool pool(4);
    std::atomic<int> making{0};
    std::atomic<std::size_t> taken{0};
    EXPECT_THROW(ordered_parallel_for(
                     pool, 1000, {2, 100}, [](std::size_t) { return 1; },
                     [&](std::size_t i) {
                       ++making;
                       if (in_make && i == 7) {
                         --making;
                         throw std::runtime_error("make");
                       }
                       --making;
                     },
                     [&](std::size_t i) {
                       if (!in_make && i == 7) throw std::runtime_error("take");
                       ++taken;
                       return true;
                     }),
                 std::runtime_error);
    EXPECT_EQ(making, 0);
    // Item 7 is begun once item 5 is taken; item 6 may be taken before the throw or not.
    EXPECT_GE(taken, in_make ? 6u : 7u);
    EXPECT_LE(taken, 7u);
    // The pool keeps working after it.
    std::atomic<int> runs{0};
    pool.parallel_for(10, [&](std::size_t) { ++runs; });
    EXPECT_EQ(runs, 10);
  }
}

}  // namespace
}  // namespace lumivane::core::runtime
