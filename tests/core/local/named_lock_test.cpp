#include "core/local/named_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lumivane::core::local {
namespace {

using namespace std::chrono_literals;

TEST(NamedLock, OneLockPerKeyWhileHeld) {
  const std::size_t before = named_lock_count();
  std::atomic<bool> stop{false};
  {
    const NamedLock a = named_lock("test:a");
    auto held = a.lock(stop);
    ASSERT_TRUE(held);
    EXPECT_FALSE(named_lock("test:a").try_lock()) << "the same key is the same lock";
    EXPECT_TRUE(named_lock("test:b").try_lock()) << "another key is another lock";
    EXPECT_EQ(named_lock_count(), before + 1);

    // A waiter gives up when its stop flag is set.
    std::thread cancel([&] {
      std::this_thread::sleep_for(100ms);
      stop = true;
    });
    EXPECT_FALSE(named_lock("test:a").lock(stop));
    cancel.join();
  }
  // Nobody holds it any more: the registry forgets it, and the key locks again.
  EXPECT_EQ(named_lock_count(), before);
  EXPECT_TRUE(named_lock("test:a").try_lock());
}

}  // namespace
}  // namespace lumivane::core::local
