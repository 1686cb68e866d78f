#include "core/runtime/start_beside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/runtime/stop_flag.h"

namespace lumivane::core::runtime {
namespace {

using namespace std::chrono_literals;

// Work that takes the flag ends early once stopped, and the handle that goes first stops
// and waits for it: nothing runs beside the caller after it has left.
TEST(StartBeside, WorkThatLooksAtItsFlagCanBeStoppedAndEndsBeforeItsHandle) {
  auto stopped_early = [](const std::atomic<bool>& stop) {
    return sleep_unless_stopped(stop, 30s);
  };
  auto stopped = start_beside(stopped_early);
  stopped.stop();
  EXPECT_TRUE(stopped.get());

  std::atomic<bool> ended{false};
  const auto started = std::chrono::steady_clock::now();
  {
    auto left = start_beside([&ended](const std::atomic<bool>& stop) {
      sleep_unless_stopped(stop, 30s);
      std::this_thread::sleep_for(100ms);  // slow to end: only a wait sees it end
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(StartBeside, WorkWithoutAFlagGivesItsResultAndItsThrow) {
  auto value = start_beside([] { return 7; });
  EXPECT_EQ(value.get(), 7);
  EXPECT_FALSE(value.valid());
  auto thrown = start_beside([]() -> int { throw std::runtime_error("fault"); });
  EXPECT_THROW(thrown.get(), std::runtime_error);
}

// A handle moved from holds nothing: its end neither stops nor waits for the work, which
// the handle it went to still owns.
TEST(StartBeside, AMovedFromHandleDoesNothing) {
  std::optional<Beside<bool>> moved;
  {
    auto first = start_beside([](const std::atomic<bool>& stop) {
      return sleep_unless_stopped(stop, 30s);
    });
    moved.emplace(std::move(first));
  }
  moved->stop();
  EXPECT_TRUE(moved->get());
}

}  // namespace
}  // namespace lumivane::core::runtime
