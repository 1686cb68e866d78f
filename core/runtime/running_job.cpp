/*
 * Runs one job at a time in a slot, as a coroutine or on the blocking pool. A claim puts a fresh
 * stop flag in `claim_`, the start counts the job in, and both kinds of body end in `finish`. The
 * flag doubles as the claim's identity, so a replaced job cannot free its successor's slot.
 * `claim_` is read and changed under the tree's lock.
 */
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

RunningJob::RunningJob(JobNode& parent) : JobNode(parent) {
  attach();  // a claim reads the stop itself
}

// Done here and not left to the base class, because `on_stop` and `claim_` are gone by the time
// the base destructor runs.
RunningJob::~RunningJob() {
  stop();
  join();
}

void RunningJob::on_stop(StopActions&) {
  if (claim_) claim_->store(true);
}

RunningJob::Claim RunningJob::claim() {
  GuardedLock lock(tree().mutex);
  if (stopped_locked()) return std::unexpected(ClaimRefusal::stopped);
  if (claim_) return std::unexpected(ClaimRefusal::busy);
  claim_ = make_stop_flag();
  return claim_;
}

RunningJob::Claim RunningJob::replace() {
  GuardedLock lock(tree().mutex);
  if (stopped_locked()) return std::unexpected(ClaimRefusal::stopped);
  if (claim_) claim_->store(true);
  claim_ = make_stop_flag();
  return claim_;
}

void RunningJob::release(const StopFlag& claim) {
  GuardedLock lock(tree().mutex);
  // After `replace`, the old job's flag no longer matches, so its end leaves the new claim in
  // place.
  if (claim_ == claim) claim_.reset();
}

void RunningJob::start(const StopFlag& claim, Task<void> body, Ends ends) {
  count_in(/*even_stopped=*/true);
  run(this, claim, std::move(body), std::move(ends));
}

// The parameters are taken by value, since the coroutine may outlive the call to `start`.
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
  count_in(/*even_stopped=*/true);
  const bool posted =
      blocking_pool().post([this, claim, body = std::move(body), ends = std::move(ends)]() mutable {
        std::optional<Failure> escaped;
        try {
          body(claim);
        } catch (...) {
          escaped = escaped_failure(std::current_exception());
        }
        // Frees what the body captured before the job's end is told and a join can return.
        body = nullptr;
        finish(claim, std::move(escaped), std::move(ends));
      });
  if (posted) return true;
  // The count taken above is undone last, as a joining owner may destroy the slot right after it.
  release(claim);
  count_out();
  return false;
}

void RunningJob::finish(const StopFlag& claim, std::optional<Failure> escaped, Ends ends) {
  if (ends.settle) ends.settle(std::move(escaped));
  release(claim);
  if (ends.ended) ends.ended();
  // The callbacks' captures go before the count does; after `count_out` the slot may no longer
  // exist.
  ends = {};
  count_out();
}

bool RunningJob::stop_job() {
  GuardedLock lock(tree().mutex);
  if (!claim_) return false;
  // The claim stays until the job ends, so `claim` still answers `busy` meanwhile.
  claim_->store(true);
  return true;
}

bool RunningJob::busy() const {
  GuardedLock lock(tree().mutex);
  return claim_ != nullptr;
}

StopFlag RunningJob::stop_flag() const {
  GuardedLock lock(tree().mutex);
  return claim_;
}

}  // namespace lumivane::core::runtime
