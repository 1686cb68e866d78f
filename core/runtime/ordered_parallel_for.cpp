#include "core/runtime/ordered_parallel_for.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace lumivane::core::runtime {
namespace {

class OrderedLoop {
 public:
  OrderedLoop(std::size_t count, OrderedWindow window,
              const std::function<std::uint64_t(std::size_t)>& weight,
              const std::function<void(std::size_t)>& make,
              const std::function<bool(std::size_t)>& take)
      : count_(count),
        window_{std::max<std::size_t>(window.items, 1), window.weight},
        make_(make),
        take_(take),
        made_(std::make_unique<std::atomic<bool>[]>(window_.items)),
        weight_before_(count + 1, 0) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t w = weight(i);
      weight_before_[i + 1] =
          weight_before_[i] + std::min(w, UINT64_MAX - weight_before_[i]);  // saturates
    }
  }

  void body(std::size_t i) {
    if (!begin(i)) return;
    try {
      make_(i);
    } catch (...) {
      end_with(std::current_exception());
      return;
    }
    made_[i % window_.items].store(true);
    take_what_is_made();
  }

  // After the pool's loop: every item begun has been made, and the last one to be made
  // found the rest taken or took them, unless the loop ended early.
  void finish() {
    take_what_is_made();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // Whether item i fits the window with the items from the next to take up to it. An
  // item that fits, fits for good (items are only ever taken), and so do those before it.
  bool fits(std::size_t i) const {
    const std::size_t next = next_.load();
    return i == next ||
           (i < next + window_.items &&
            weight_before_[i + 1] - weight_before_[next] <= window_.weight);
  }

  // Waits for room in the window; false once the loop has ended.
  bool begin(std::size_t i) {
    if (ended_.load()) return false;
    if (fits(i)) return true;
    std::unique_lock lock(mutex_);
    ++waiting_;
    room_.wait(lock, [&] { return ended_.load() || fits(i); });
    --waiting_;
    return !ended_.load();
  }

  void wake_waiters() {
    if (waiting_.load() == 0) return;
    { std::lock_guard lock(mutex_); }  // a waiter between its test and its wait is in it now
    room_.notify_all();
  }

  // Takes the items made, in order, while no other thread does; then looks once more, so
  // that an item made while this thread was taking is not left for nobody.
  void take_what_is_made() {
    for (;;) {
      if (taking_.exchange(true)) return;
      std::size_t next = next_.load();
      while (!ended_.load() && next < count_ && made_[next % window_.items].load()) {
        bool go = false;
        try {
          go = take_(next);
        } catch (...) {
          end_with(std::current_exception());
        }
        made_[next % window_.items].store(false);
        next_.store(++next);
        wake_waiters();
        if (!go) end_with(nullptr);
      }
      taking_.store(false);
      next = next_.load();
      if (ended_.load() || next >= count_ || !made_[next % window_.items].load()) return;
    }
  }

  void end_with(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      if (error && !error_) error_ = std::move(error);
      ended_.store(true);
    }
    room_.notify_all();
  }

  const std::size_t count_;
  const OrderedWindow window_;
  const std::function<void(std::size_t)>& make_;
  const std::function<bool(std::size_t)>& take_;

  // Per place in the window: made and not yet taken.
  std::unique_ptr<std::atomic<bool>[]> made_;
  std::vector<std::uint64_t> weight_before_;  // the sum of the weights of the items before i
  std::atomic<std::size_t> next_{0};          // the next item to take
  std::atomic<bool> taking_{false};           // a thread is taking items
  std::atomic<bool> ended_{false};
  std::atomic<int> waiting_{0};  // threads waiting for room, changed under `mutex_`

  std::mutex mutex_;
  std::condition_variable room_;
  std::exception_ptr error_;  // under `mutex_`, read once the loop is over
};

}  // namespace

void ordered_parallel_for(DataParallelPool& pool, std::size_t count, OrderedWindow window,
                          const std::function<std::uint64_t(std::size_t)>& weight,
                          const std::function<void(std::size_t)>& make,
                          const std::function<bool(std::size_t)>& take) {
  OrderedLoop loop(count, window, weight, make, take);
  pool.parallel_for(count, [&](std::size_t i) { loop.body(i); });
  loop.finish();
}

}  // namespace lumivane::core::runtime
