/*
 * One timer thread scans the registered deadlines, expires those that are due and sleeps until the
 * nearest of the rest. Owners change their deadline's clock under the timer's lock, the same lock
 * the scan holds, so a deadline is never read half changed. The timer is made by the first
 * deadline and lives until the process's statics are destroyed.
 */
#include "core/runtime/held_deadline.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <set>
#include <stop_token>
#include <thread>

namespace lumivane::core::runtime {

// The thread that serves every deadline: it sleeps until the next one is due, or until a
// deadline starts, resumes or ends. Its lock guards the deadlines' clocks too.
class DeadlineTimer {
 public:
  DeadlineTimer() : thread_([this](std::stop_token stop) { serve(stop); }) {}
  ~DeadlineTimer() {
    thread_.request_stop();
    changed_.notify_all();
  }

  std::mutex mutex;

  // Each under the lock.
  void add(HeldDeadline* deadline) {
    deadlines_.insert(deadline);
    changed();
  }
  // Wakes nobody: at worst the timer wakes at the removed deadline's time, finds nothing due and
  // sleeps again.
  void remove(HeldDeadline* deadline) { deadlines_.erase(deadline); }
  void changed() {
    ++version_;
    changed_.notify_all();
  }

 private:
  void serve(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      auto next = HeldDeadline::Clock::time_point::max();
      const auto now = HeldDeadline::Clock::now();
      for (HeldDeadline* deadline : deadlines_) {
        const auto due = deadline->due();
        if (due <= now) {
          deadline->expire();
        } else {
          next = std::min(next, due);
        }
      }
      // The lock is held from the scan until the wait lets it go, so a change made after the scan
      // raises `version_` past `seen` and ends the wait.
      const std::uint64_t seen = version_;
      const auto moved = [&] { return version_ != seen; };
      if (next == HeldDeadline::Clock::time_point::max()) {
        changed_.wait(lock, stop, moved);
      } else {
        changed_.wait_until(lock, stop, next, moved);
      }
    }
  }

  std::condition_variable_any changed_;
  std::set<HeldDeadline*> deadlines_;
  std::uint64_t version_ = 0;
  std::jthread thread_;  // last: it starts once the rest is made
};

namespace {

DeadlineTimer& deadline_timer() {
  static DeadlineTimer timer;
  return timer;
}

}  // namespace

HeldDeadline::HeldDeadline(StopFlag flag, std::chrono::nanoseconds budget)
    : flag_(std::move(flag)), left_(budget), since_(Clock::now()) {
  DeadlineTimer& timer = deadline_timer();
  std::lock_guard lock(timer.mutex);
  timer.add(this);
}

HeldDeadline::~HeldDeadline() {
  DeadlineTimer& timer = deadline_timer();
  std::lock_guard lock(timer.mutex);
  timer.remove(this);
}

void HeldDeadline::hold() {
  DeadlineTimer& timer = deadline_timer();
  std::lock_guard lock(timer.mutex);
  // Only the outermost hold stops the clock. With a budget of 10 s, a hold after 4 s leaves 6 s,
  // and a resume at 20 s makes the deadline due at 26 s. When the budget ran out just before the
  // timer looked, `left_` goes negative and the deadline expires on resume.
  if (holds_++ == 0) left_ -= Clock::now() - since_;
}

void HeldDeadline::resume() {
  DeadlineTimer& timer = deadline_timer();
  std::lock_guard lock(timer.mutex);
  if (holds_ == 0 || --holds_ > 0) return;
  since_ = Clock::now();
  // The timer may be asleep with no end time, or with a later one, so it has to scan again.
  timer.changed();
}

bool HeldDeadline::passed() const {
  DeadlineTimer& timer = deadline_timer();
  std::lock_guard lock(timer.mutex);
  return passed_;
}

HeldDeadline::Clock::time_point HeldDeadline::due() const {
  if (holds_ > 0 || passed_) return Clock::time_point::max();
  return since_ + std::chrono::duration_cast<Clock::duration>(left_);
}

// Runs under the lock that the destructor takes to remove the deadline, so the flag cannot be set
// once that removal is done.
void HeldDeadline::expire() {
  passed_ = true;
  flag_->store(true);
}

}  // namespace lumivane::core::runtime
