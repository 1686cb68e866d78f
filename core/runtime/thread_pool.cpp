#include "core/runtime/thread_pool.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/runtime/task.h"

namespace lumivane::core::runtime {

namespace {

// A job that lets an exception escape has a fault of its own; the pool and the process
// go on, and the owners of jobs turn what escapes into their job's failure first.
void run_guarded(Job& job) {
  try {
    job();
  } catch (...) {
    const std::string text = abnormal_end_text(std::current_exception());
    std::fprintf(stderr, "thread pool: %s\n", text.c_str());
  }
}

}  // namespace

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
  left_.clear();
  for (auto& [id, thread] : handles_) thread.join();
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

void ThreadPool::join_left_threads() {
  std::lock_guard lock(mutex_);
  join_left();
}

bool ThreadPool::start_thread() {
  join_left();
  try {
    std::thread thread([this] { work(); });
    const std::thread::id id = thread.get_id();
    handles_.emplace(id, std::move(thread));
  } catch (const std::system_error&) {
    return false;
  }
  ++threads_;
  return true;
}

void ThreadPool::join_left() {
  for (const std::thread::id id : left_) {
    const auto found = handles_.find(id);
    if (found == handles_.end()) continue;
    found->second.join();  // it has let go of the lock for good: the join is short
    handles_.erase(found);
  }
  left_.clear();
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      run_guarded(job);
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
  left_.push_back(std::this_thread::get_id());
  // Notified under the lock: once it is let go the pool may be gone.
  if (threads_ == 0) stopped_.notify_all();
}

}  // namespace lumivane::core::runtime
