#include "core/runtime/running_job.h"

#include <exception>
#include <utility>

#include "core/runtime/pools.h"

namespace lumivane::core::runtime {

namespace {

Failure escaped_failure(std::exception_ptr exception) {
  return {FailureKind::internal, abnormal_end_text(exception)};
}

}  // namespace

RunningJob::~RunningJob() {
  stop();
  join();
}

std::optional<StopFlag> RunningJob::claim() {
  GuardedLock lock(mutex_);
  if (claim_) return std::nullopt;
  claim_ = make_stop_flag();
  return claim_;
}

StopFlag RunningJob::replace() {
  GuardedLock lock(mutex_);
  if (claim_) claim_->store(true);
  claim_ = make_stop_flag();
  return claim_;
}

void RunningJob::release(const StopFlag& claim) {
  GuardedLock lock(mutex_);
  if (claim_ == claim) claim_.reset();
}

void RunningJob::start(const StopFlag& claim, Task<void> body, Ends ends) {
  {
    GuardedLock lock(mutex_);
    ++running_;
  }
  run(this, claim, std::move(body), std::move(ends));
}

detail::Detached RunningJob::run(RunningJob* slot, StopFlag claim, Task<void> body, Ends ends) {
  std::optional<Failure> escaped;
  try {
    co_await body;
  } catch (...) {
    escaped = escaped_failure(std::current_exception());
  }
  // The body's frame, and what it holds, go before the job counts as ended.
  { Task<void> ended = std::move(body); }
  slot->finish(claim, std::move(escaped), std::move(ends));
}

bool RunningJob::start_blocking(const StopFlag& claim,
                                std::move_only_function<void(const StopFlag&)> body, Ends ends) {
  {
    GuardedLock lock(mutex_);
    ++running_;
  }
  const bool posted = blocking_pool().post(
      [this, claim, body = std::move(body), ends = std::move(ends)]() mutable {
        std::optional<Failure> escaped;
        try {
          body(claim);
        } catch (...) {
          escaped = escaped_failure(std::current_exception());
        }
        body = nullptr;
        finish(claim, std::move(escaped), std::move(ends));
      });
  if (posted) return true;
  GuardedLock lock(mutex_);
  if (claim_ == claim) claim_.reset();
  --running_;
  ended_.notify_all();
  return false;
}

void RunningJob::finish(const StopFlag& claim, std::optional<Failure> escaped, Ends ends) {
  if (ends.settle) ends.settle(std::move(escaped));
  release(claim);
  if (ends.ended) ends.ended();
  ends = {};
  // Notified under the lock: once it is let go the slot may be gone.
  GuardedLock lock(mutex_);
  --running_;
  ended_.notify_all();
}

bool RunningJob::stop() {
  GuardedLock lock(mutex_);
  if (!claim_) return false;
  claim_->store(true);
  return true;
}

bool RunningJob::busy() const {
  GuardedLock lock(mutex_);
  return claim_ != nullptr;
}

StopFlag RunningJob::stop_flag() const {
  GuardedLock lock(mutex_);
  return claim_;
}

bool RunningJob::join_for(std::chrono::nanoseconds timeout) {
  GuardedLock lock(mutex_);
  return ended_.wait_for(lock, timeout, [this]() LUMIVANE_REQUIRES(mutex_) { return running_ == 0; });
}

void RunningJob::join() {
  GuardedLock lock(mutex_);
  ended_.wait(lock, [this]() LUMIVANE_REQUIRES(mutex_) { return running_ == 0; });
}

}  // namespace lumivane::core::runtime
