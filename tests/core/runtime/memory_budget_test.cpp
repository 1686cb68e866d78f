#include "core/runtime/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace lumivane::core::runtime {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// Waits (without a deadline that could flake) until `budget` has `count` waiters.
void wait_for_waiters(const MemoryBudget& budget, std::size_t count) {
  while (budget.waiting() != count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(MemoryBudget, WorkThatWouldPassTheBudgetWaitsForRoom) {
  MemoryBudget budget("Decoding this image", 100);
  auto first = budget.reserve(60);
  ASSERT_TRUE(first);
  std::atomic<bool> second_held = false;
  std::jthread second([&] {
    auto reservation = budget.reserve(50);
    ASSERT_TRUE(reservation);
    second_held = true;
  });
  wait_for_waiters(budget, 1);
  EXPECT_FALSE(second_held);
  EXPECT_EQ(budget.held(), 60u);
  first->release();
  second.join();
  EXPECT_TRUE(second_held);
  EXPECT_EQ(budget.held(), 0u);
}

TEST(MemoryBudget, OneJobLargerThanTheBudgetFailsWithOneSentence) {
  MemoryBudget budget("Decoding this image", 512 * kMiB);
  auto held = budget.reserve(100 * kMiB);  // the refusal does not wait for it
  auto refused = budget.reserve(669 * kMiB + 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, core::FailureKind::too_large);
  EXPECT_EQ(refused.error().message,
            "Decoding this image needs 670 MiB of memory, more than the 512 MiB it may use.");
  EXPECT_EQ(budget.held(), 100 * kMiB);
  EXPECT_TRUE(budget.reserve(412 * kMiB));  // exactly the rest fits
}

TEST(MemoryBudget, EveryWayOutGivesTheBytesBack) {
  MemoryBudget budget("Reading this file", 100);
  {
    auto a = budget.reserve(40);
    auto b = budget.reserve(30);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(budget.held(), 70u);
    MemoryReservation moved = std::move(*b);
    EXPECT_EQ(budget.held(), 70u);
  }  // destroyed on the way out, as after a failed parse
  EXPECT_EQ(budget.held(), 0u);

  auto grown = budget.reserve(10);
  ASSERT_TRUE(grown);
  ASSERT_TRUE(grown->grow_to(90));
  EXPECT_EQ(budget.held(), 90u);
  EXPECT_FALSE(grown->grow_to(101));  // too large: holds nothing afterwards
  EXPECT_EQ(grown->bytes(), 0u);
  EXPECT_EQ(budget.held(), 0u);

  auto kept = budget.reserve(60);
  ASSERT_TRUE(kept);
  kept->shrink_to(25);  // an answer keeps its body's share
  EXPECT_EQ(budget.held(), 25u);

  // A share passed on is held on its own, and the rest stays with the first.
  MemoryReservation part = kept->split(10);
  EXPECT_EQ(part.bytes(), 10u);
  EXPECT_EQ(kept->bytes(), 15u);
  EXPECT_EQ(budget.held(), 25u);
  EXPECT_EQ(kept->split(99).bytes(), 15u);  // no more than it holds, given back at once
  EXPECT_EQ(budget.held(), 10u);
  part.release();
  EXPECT_EQ(budget.held(), 0u);
}

// What is kept beyond a job (a cache) takes only free room, and gives it back to the
// pressure hook when a job has to wait.
TEST(MemoryBudget, KeptBytesTakeFreeRoomAndLeaveWhenAJobWaits) {
  MemoryBudget budget("Decoding this image", 100);
  std::optional<MemoryReservation> cached = budget.try_reserve(80);
  ASSERT_TRUE(cached);
  EXPECT_FALSE(budget.try_reserve(21));
  int calls = 0;
  budget.set_pressure_hook(&cached, [&] {
    ++calls;
    cached.reset();
  });
  auto job = budget.reserve(50);  // waits for room: the hook gives the cached bytes back
  ASSERT_TRUE(job);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(budget.held(), 50u);
  budget.set_pressure_hook(&cached, {});
}

TEST(MemoryBudget, AStoppedWaiterLeavesAndTheNextInLineIsServed) {
  MemoryBudget budget("Reading this file", 100);
  auto held = budget.reserve(100);
  std::atomic<bool> stop = false;
  std::optional<std::expected<MemoryReservation, BudgetRefusal>> stopped;
  std::jthread first([&] { stopped.emplace(budget.reserve(80, &stop)); });
  wait_for_waiters(budget, 1);
  std::jthread second([&] { EXPECT_TRUE(budget.reserve(20)); });
  wait_for_waiters(budget, 2);
  stop = true;
  first.join();
  ASSERT_FALSE(*stopped);
  EXPECT_EQ(stopped->error().kind, core::FailureKind::stopped);
  held->release();
  second.join();
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace lumivane::core::runtime
