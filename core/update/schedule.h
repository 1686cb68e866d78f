#pragma once

// When the update task checks: 30 seconds after it starts, then at every hourly wake-up
// when no check has completed yet or the last completed one is more than 86,399 seconds
// old. A completed check that lies in the future (the clock was set back) counts as
// recent until the clock has passed it by a day.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

namespace lumivane::core::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{30};
inline constexpr std::chrono::seconds kWakeInterval{3600};
inline constexpr std::int64_t kCheckAgeSeconds = 86'399;

// The wall clock and the task's sleep, which tests replace.
class Clock {
 public:
  virtual ~Clock() = default;
  // Whole Unix seconds (UTC); 0 while the clock stands before 1970.
  virtual std::int64_t unix_seconds() = 0;
  // Sleeps for `duration`; answers false, early, when `stop` is requested.
  virtual bool sleep_for(std::chrono::seconds duration, std::stop_token stop) = 0;
};

// The system's clock; a stop ends its sleep within 50 ms.
Clock& system_clock();

// Whether a check is due at `now` after one that completed at `last_checked`.
bool check_due(std::optional<std::int64_t> last_checked, std::int64_t now);

// The update task's loop, until `stop` is requested: sleeps the first delay, then at each
// wake-up runs `check` (which returns when the check has ended) when it is due by
// `last_checked()`, and sleeps an hour.
void run_update_schedule(Clock& clock,
                         const std::function<std::optional<std::int64_t>()>& last_checked,
                         const std::function<void()>& check, std::stop_token stop);

}  // namespace lumivane::core::update
