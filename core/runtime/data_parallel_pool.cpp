#include "core/runtime/data_parallel_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>

namespace lumivane::core::runtime {

struct DataParallelPool::Loop {
  const std::function<void(std::size_t)>* body = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};  // the next iteration to hand out
  std::atomic<bool> failed{false};   // a call threw: the iterations left are skipped
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;      // iterations run or skipped, under `mutex`
  std::exception_ptr error;  // the first exception thrown, under `mutex`
};

DataParallelPool::DataParallelPool(std::size_t workers) {
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

DataParallelPool::~DataParallelPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

std::size_t usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

DataParallelPool& DataParallelPool::shared() {
  // As many threads as the process may run on (a process pinned to a few CPUs gains
  // nothing from more, and loses to their switching), the caller one of them.
  static DataParallelPool pool(usable_cpu_count() - 1);
  return pool;
}

// Takes iterations of `loop` until none is left; the one who completes the last wakes
// the loop's caller. An exception of the body is kept for the caller, never let out
// here: on a worker it would end the process, and on the caller it would leave the loop
// while workers still run its body.
void DataParallelPool::run_some(Loop& loop) {
  std::size_t ran = 0;
  std::exception_ptr error;
  for (std::size_t i = loop.next.fetch_add(1); i < loop.count; i = loop.next.fetch_add(1)) {
    ++ran;
    if (loop.failed.load()) continue;
    try {
      (*loop.body)(i);
    } catch (...) {
      if (!error) error = std::current_exception();
      loop.failed = true;
    }
  }
  if (ran == 0) return;
  std::lock_guard lock(loop.mutex);
  if (error && !loop.error) loop.error = std::move(error);
  loop.done += ran;
  if (loop.done == loop.count) loop.finished.notify_all();
}

void DataParallelPool::work() {
  for (;;) {
    std::shared_ptr<Loop> loop;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !loops_.empty(); });
      if (loops_.empty()) return;  // stopping, and nothing left to help with
      loop = loops_.front();
      // Every iteration of the front loop is handed out once `next` passes its count.
      if (loop->next.load() >= loop->count) {
        loops_.pop_front();
        continue;
      }
    }
    run_some(*loop);
  }
}

void DataParallelPool::parallel_for(std::size_t count,
                                    const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  auto loop = std::make_shared<Loop>();
  loop->body = &body;
  loop->count = count;
  if (!threads_.empty() && count > 1) {
    {
      std::lock_guard lock(mutex_);
      loops_.push_back(loop);
    }
    wake_.notify_all();
  }
  run_some(*loop);
  std::unique_lock lock(loop->mutex);
  loop->finished.wait(lock, [&] { return loop->done == loop->count; });
  // A worker may still hold the loop (it found nothing left); it only reads `next`.
  if (loop->error) std::rethrow_exception(loop->error);
}

}  // namespace lumivane::core::runtime
