#pragma once

// The slot of one background job (a chat turn, a voice session, a review, a download):
// the stop flag of the job that holds it, the job's end sent exactly once, and a join.
//
// A start first claims the slot, which makes the job's stop flag; a second claim is
// refused while the first holds it. The claimed job then starts, as a task or on the
// blocking pool. However its body ends, by returning or by throwing, the slot settles it
// (with the failure when it threw) while still held, frees itself and sends the job's end
// event, in that order, so that a start made on the end event finds the slot free. The
// owner of the slot stops and joins its job in its destructor, as a database waits for
// its compaction: nothing the job uses may go before it has ended.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

#include "core/failure/failure.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"

namespace lumivane::core::runtime {

class RunningJob {
 public:
  // What the slot does once a body has ended. Neither may throw; each may be empty.
  struct Ends {
    // While the slot is still held: none when the body returned, else the failure that
    // escaped it (`internal`, with the exception's text).
    std::move_only_function<void(std::optional<Failure> escaped)> settle = {};
    // Once the slot is free: the job's end event.
    std::move_only_function<void()> ended = {};
  };

  RunningJob() = default;
  // Stops the job, and waits for it and for any job it replaced to end.
  ~RunningJob();
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;

  // Claims the free slot for a job about to start: its new stop flag; none while a job
  // holds the slot. A stop before the start is kept: the job then begins stopped.
  std::optional<StopFlag> claim();
  // Stops the job that holds the slot, if any, and claims the slot at once: the old job
  // ends on its own, and its end leaves the new claim alone.
  StopFlag replace();
  // Gives up `claim` when its job will not start; nothing when the slot holds another.
  void release(const StopFlag& claim);

  // Runs `body` as the job of `claim`, at once on this thread up to its first wait.
  void start(const StopFlag& claim, Task<void> body, Ends ends);
  // Runs `body(claim)` on the blocking pool. When the pool refuses, the claim is released
  // and nothing of `ends` is called: false.
  [[nodiscard]] bool start_blocking(const StopFlag& claim,
                                    std::move_only_function<void(const StopFlag&)> body,
                                    Ends ends);

  // Sets the stop flag of the claim; false when the slot is free.
  bool stop();
  bool busy() const;
  // The claim's stop flag; null when the slot is free.
  StopFlag stop_flag() const;

  // Waits until every job started here has sent its end; answers whether that happened
  // within `timeout`.
  bool join_for(std::chrono::nanoseconds timeout);
  void join();

 private:
  // The end of one body: settle, free the slot when it is still the body's, send the end,
  // and count the body out, all in that order.
  void finish(const StopFlag& claim, std::optional<Failure> escaped, Ends ends);
  static detail::Detached run(RunningJob* slot, StopFlag claim, Task<void> body, Ends ends);

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  StopFlag claim_;            // the flag of the job holding the slot; null when free
  std::size_t running_ = 0;  // bodies started and not yet ended
};

}  // namespace lumivane::core::runtime
