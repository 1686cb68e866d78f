#include "core/runtime/thread_pool.h"

#include <system_error>
#include <thread>
#include <utility>

namespace lumivane::core::runtime {

ThreadPool::ThreadPool(Options options) : options_(options) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < options_.min_threads; ++i) {
    if (!start_thread()) break;
  }
}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  stopped_.wait(lock, [&] { return threads_ == 0; });
}

bool ThreadPool::post(Job job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  if (options_.max_queued != 0 && jobs_.size() >= options_.max_queued) return false;
  if (idle_ <= jobs_.size() && threads_ < options_.max_threads) {
    // A refused thread is not fatal while another thread will get to the job.
    if (!start_thread() && threads_ == 0) return false;
  }
  jobs_.push_back(std::move(job));
  wake_.notify_one();
  return true;
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

bool ThreadPool::start_thread() {
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  ++threads_;
  return true;
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, options_.idle_timeout, [&] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (!woken && threads_ > options_.min_threads) break;
  }
  --threads_;
  // Notified under the lock: once it is let go the pool may be gone.
  if (threads_ == 0) stopped_.notify_all();
}

}  // namespace lumivane::core::runtime
