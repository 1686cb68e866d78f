#include "core/runtime/fifo_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace lumivane::core::runtime {
namespace {

using namespace std::chrono_literals;

// Waiters queue up one by one (each has asked for the mutex before the next comes), so
// their order of arrival is fixed; the order of entry must be the same.
class Queue {
 public:
  explicit Queue(FifoMutex& mutex) : mutex_(mutex) {}

  void join(int id, const std::atomic<bool>* stop = nullptr) {
    const std::uint64_t before = mutex_.callers();
    threads_.emplace_back([this, id, stop] {
      if (stop != nullptr) {
        auto guard = mutex_.lock(*stop);
        record(guard ? id : -id);
      } else {
        const FifoGuard guard = mutex_.lock();
        record(id);
      }
    });
    while (mutex_.callers() == before) std::this_thread::sleep_for(1ms);
  }
  void finish() {
    for (auto& t : threads_) t.join();
  }
  std::vector<int> order() {
    std::lock_guard lock(m_);
    return order_;
  }

 private:
  void record(int id) {
    std::lock_guard lock(m_);
    order_.push_back(id);
  }

  FifoMutex& mutex_;
  std::mutex m_;
  std::vector<int> order_;
  std::vector<std::thread> threads_;
};

TEST(FifoMutex, LetsWaitersInInTheOrderTheyCame) {
  FifoMutex mutex;
  Queue queue(mutex);
  {
    const FifoGuard held = mutex.lock();
    for (int id = 1; id <= 5; ++id) queue.join(id);
  }
  queue.finish();
  EXPECT_EQ(queue.order(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(FifoMutex, AWaiterThatGivesUpLeavesTheQueueWithoutBlockingThoseBehind) {
  FifoMutex mutex;
  Queue queue(mutex);
  std::atomic<bool> stop_second{false};
  std::atomic<bool> never{false};
  {
    const FifoGuard held = mutex.lock();
    queue.join(1, &never);
    queue.join(2, &stop_second);
    queue.join(3, &never);
    stop_second = true;
    // The second gives up while the mutex is still held.
    while (queue.order().empty()) std::this_thread::sleep_for(5ms);
  }
  queue.finish();
  EXPECT_EQ(queue.order(), (std::vector<int>{-2, 1, 3}));
}

TEST(FifoMutex, AWaiterWhoseTurnHasComeGivesItOn) {
  FifoMutex mutex;
  std::atomic<bool> stop{true};
  // Free, so the turn is taken even with the flag set.
  EXPECT_TRUE(mutex.lock(stop));
  {
    const FifoGuard held = mutex.lock();
    EXPECT_FALSE(mutex.lock(stop));
  }
  const FifoGuard again = mutex.lock();  // the given-up ticket does not block
  SUCCEED();
}

TEST(FifoMutex, AGuardMovedOnStillHoldsAndReleasesOnce) {
  FifoMutex mutex;
  std::optional<FifoGuard> moved;
  {
    FifoGuard first = mutex.lock();
    moved.emplace(std::move(first));
  }
  std::atomic<bool> stop{true};
  EXPECT_FALSE(mutex.lock(stop));  // still held by `moved`
  moved.reset();
  EXPECT_TRUE(mutex.lock(stop));
}

}  // namespace
}  // namespace lumivane::core::runtime
