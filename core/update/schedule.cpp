/*
 * Calls a check again and again on the calling thread until a stop is asked for, waiting through a
 * `Clock` between rounds. `run_update_schedule` wakes, lets `check_due` compare the last check
 * with the present time, and sleeps again; `system_clock` supplies the real time and waiting.
 */
#include "core/update/schedule.h"

#include <thread>

#include "core/runtime/stop_flag.h"

namespace lumivane::core::update {

namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t unix_seconds() override {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return seconds < 0 ? 0 : seconds;
  }

  bool sleep_for(std::chrono::seconds duration, std::stop_token stop) override {
    // The steady clock keeps a change of the system's time from altering the wait. Sleeping in
    // short pieces lets a stop be noticed before the full duration ends.
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!stop.stop_requested()) {
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return true;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(left, core::runtime::kStopPollInterval));
    }
    return false;
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

bool check_due(std::optional<std::int64_t> last_checked, std::int64_t now) {
  // An age of exactly `kCheckAgeSeconds` is not yet due, nor is a last check that lies in the
  // future after the clock was set back.
  if (!last_checked) return true;
  // Both are at least 0, so the difference cannot overflow.
  return now > *last_checked && now - *last_checked > kCheckAgeSeconds;
}

void run_update_schedule(Clock& clock,
                         const std::function<std::optional<std::int64_t>()>& last_checked,
                         const std::function<void()>& check, std::stop_token stop) {
  if (!clock.sleep_for(kFirstCheckDelay, stop)) return;
  for (;;) {
    // The last check's time is asked for anew each round, so a check recorded in the meantime
    // counts.
    if (check_due(last_checked(), clock.unix_seconds())) check();
    if (stop.stop_requested() || !clock.sleep_for(kWakeInterval, stop)) return;
  }
}

}  // namespace lumivane::core::update
