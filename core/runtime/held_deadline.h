#pragma once

// A deadline whose clock can be held: it sets a stop flag once `budget` has run while
// not held, so that a job can give its own waits a time limit and leave out the time of
// steps that keep limits of their own. One thread of the process serves every deadline,
// so a deadline costs no thread of its own while it runs.

#include <chrono>
#include <cstddef>
#include <mutex>

#include "core/runtime/stop_flag.h"

namespace lumivane::core::runtime {

class HeldDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the clock. `flag` is set when the budget has run out.
  HeldDeadline(StopFlag flag, std::chrono::nanoseconds budget);
  // Ends the deadline; the flag is not set from then on.
  ~HeldDeadline();
  HeldDeadline(const HeldDeadline&) = delete;
  HeldDeadline& operator=(const HeldDeadline&) = delete;

  // Holds the clock until the matching `resume`; holds nest.
  void hold();
  void resume();
  // Whether the budget ran out (and the flag was set by this deadline).
  bool passed() const;

  // While it lives the clock is held.
  class Hold {
   public:
    explicit Hold(HeldDeadline& deadline) : deadline_(deadline) { deadline_.hold(); }
    ~Hold() { deadline_.resume(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    HeldDeadline& deadline_;
  };

 private:
  friend class DeadlineTimer;
  // Under the timer's lock: when the budget runs out, or `Clock::time_point::max()`
  // while held or passed.
  Clock::time_point due() const;
  // Under the timer's lock, once due: sets the flag.
  void expire();

  const StopFlag flag_;
  std::chrono::nanoseconds left_;  // what is left when the clock last stopped
  Clock::time_point since_;        // when it last started
  std::size_t holds_ = 0;
  bool passed_ = false;
};

}  // namespace lumivane::core::runtime
