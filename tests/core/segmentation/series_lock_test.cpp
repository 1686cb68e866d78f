/*
 * Checks the lock that lets one run at a time work under a key. The caller holds it through a
 * guard and frees it by destroying that guard; threads and short sleeps create the contention.
 */
#include "core/segmentation/series_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lumivane::core::segmentation {
namespace {

using namespace std::chrono_literals;

TEST(SeriesLock, ASecondRunOfOneSeriesWaitsWhileOtherKeysRunAtOnce) {
  // Optional, so that the lock can be released in mid-test.
  std::optional<core::runtime::FifoGuard> first = lock_segmentation_key("series-a");
  std::atomic<bool> second_ran{false};
  std::thread second([&] {
    const core::runtime::FifoGuard guard = lock_segmentation_key("series-a");
    second_ran = true;
  });
  // A screening of the same series, and a segmentation of another, go ahead at once.
  std::atomic<bool> never{false};
  // Each temporary guard is released at the end of its line.
  EXPECT_TRUE(lock_segmentation_key(screening_lock_key("series-a"), never));
  EXPECT_TRUE(lock_segmentation_key("series-b", never));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(second_ran);
  first.reset();
  second.join();
  EXPECT_TRUE(second_ran);
}

TEST(SeriesLock, KeysStayAndTheNextRunFindsTheLockFree) {
  // Counted relative to the start, because keys from other tests in the process remain.
  const std::size_t before = segmentation_key_count();
  { const core::runtime::FifoGuard run = lock_segmentation_key("series-kept"); }
  EXPECT_EQ(segmentation_key_count(), before + 1);
  std::atomic<bool> stop{true};
  EXPECT_TRUE(lock_segmentation_key("series-kept", stop));  // free: taken at once
  EXPECT_EQ(segmentation_key_count(), before + 1);
  EXPECT_EQ(screening_lock_key("s1"), "orvex:s1");
}

TEST(SeriesLock, AStoppedWaiterGivesUp) {
  const core::runtime::FifoGuard run = lock_segmentation_key("series-busy");
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  // This thread holds the lock itself, so only the stop flag can end the wait.
  EXPECT_FALSE(lock_segmentation_key("series-busy", stop));
  stopper.join();
}

}  // namespace
}  // namespace lumivane::core::segmentation
