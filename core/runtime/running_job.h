#pragma once

// The slot of one background job (a chat turn, a voice session, a review, a download):
// the stop flag of the job that holds it, the job's end sent exactly once, and a join.
// It is a node of the tree of jobs (job_tree.h), made under a parent: a stop of the
// parent sets the holding job's flag, and every later claim is refused as `stopped`.
//
// A start first claims the slot, which makes the job's stop flag; a second claim is
// refused (`busy`) while the first holds it. The claimed job then starts, as a task or on the
// blocking pool. However its body ends, by returning or by throwing, the slot settles it
// (with the failure when it threw) while still held, frees itself and sends the job's end
// event, in that order, so that a start made on the end event finds the slot free. The
// owner of the slot stops and joins its job in its destructor, as a database waits for
// its compaction: nothing the job uses may go before it has ended.

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <utility>

#include "core/failure/failure.h"
#include "core/runtime/job_tree.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"

namespace lumivane::core::runtime {

// Why a claim was refused: another job holds the slot, or the slot (or a parent) is
// stopped, as the program's end stops everything.
enum class ClaimRefusal { busy, stopped };

class RunningJob final : public JobNode {
 public:
  // What the slot does once a body has ended. Neither may throw; each may be empty.
  struct Ends {
    // While the slot is still held: none when the body returned, else the failure that
    // escaped it (`internal`, with the exception's text).
    std::move_only_function<void(std::optional<Failure> escaped)> settle = {};
    // Once the slot is free: the job's end event.
    std::move_only_function<void()> ended = {};
  };

  using Claim = std::expected<StopFlag, ClaimRefusal>;

  // A slot under `parent`, which must outlive it.
  explicit RunningJob(JobNode& parent);
  // Stops the job, and waits for it and for any job it replaced to end.
  ~RunningJob() override;

  // Claims the free slot for a job about to start: its new stop flag. A stop before the
  // start is kept: the job then begins stopped.
  Claim claim();
  // Stops the job that holds the slot, if any, and claims the slot at once: the old job
  // ends on its own, and its end leaves the new claim alone. Refused only as `stopped`.
  Claim replace();
  // Gives up `claim` when its job will not start; nothing when the slot holds another.
  void release(const StopFlag& claim);

  // Runs `body` as the job of `claim`, at once on this thread up to its first wait. A
  // claim taken before a stop still starts (stopped), so its end is told.
  void start(const StopFlag& claim, Task<void> body, Ends ends);
  // Runs `body(claim)` on the blocking pool. When the pool refuses, the claim is released
  // and nothing of `ends` is called: false.
  [[nodiscard]] bool start_blocking(const StopFlag& claim,
                                    std::move_only_function<void(const StopFlag&)> body, Ends ends);

  // Sets the stop flag of the job holding the slot; false when the slot is free. The slot
  // takes new claims afterwards (unlike a stop of the node, `stop`).
  bool stop_job();
  bool busy() const;
  // The claim's stop flag; null when the slot is free.
  StopFlag stop_flag() const;

 private:
  void on_stop(StopActions& later) override;
  // The end of one body: settle, free the slot when it is still the body's, send the end,
  // and count the body out, all in that order.
  void finish(const StopFlag& claim, std::optional<Failure> escaped, Ends ends);
  static detail::Detached run(RunningJob* slot, StopFlag claim, Task<void> body, Ends ends);

  // The flag of the job holding the slot; null when free. Guarded by the tree's lock.
  StopFlag claim_;
};

// Runs `body` as the job of `claim` in `slot` for a task that waits for its result:
//
//   auto drafting = run_as_job(slot, claim, draft(claim));
//   std::expected<Text, Failure> drafted = co_await drafting;
//
// The awaiting task resumes, on a worker, once the job has ended and the slot is free,
// with the body's value or the `internal` failure that escaped it. The slot's owner may
// stop and join the job like any other.
template <class T>
class run_as_job {
 public:
  run_as_job(RunningJob& slot, StopFlag claim, Task<T> body)
      : slot_(slot), claim_(std::move(claim)), body_(std::move(body)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    // The end resumes the awaiting task, which may go on and free `this`: last step.
    slot_.start(claim_, keep(std::move(body_), outcome_),
                {.settle =
                     [this](std::optional<Failure> escaped) {
                       if (escaped) outcome_.emplace(std::unexpect, std::move(*escaped));
                     },
                 .ended = [h] { detail::resume_on_workers(h); }});
  }
  std::expected<T, Failure> await_resume() { return std::move(*outcome_); }

 private:
  static Task<void> keep(Task<T> body, std::optional<std::expected<T, Failure>>& outcome) {
    T value = co_await body;
    outcome.emplace(std::move(value));
  }

  RunningJob& slot_;
  StopFlag claim_;
  Task<T> body_;
  std::optional<std::expected<T, Failure>> outcome_;
};

}  // namespace lumivane::core::runtime
