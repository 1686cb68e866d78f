#include "core/update/schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumivane::core::update {
namespace {

// A clock whose sleeps only move its time on; after `wakes` sleeps it stops the task.
class FakeClock final : public Clock {
 public:
  FakeClock(std::int64_t start, int wakes) : now_(start), wakes_left_(wakes) {}
  std::int64_t unix_seconds() override { return now_; }
  bool sleep_for(std::chrono::seconds duration, std::stop_token) override {
    if (wakes_left_-- == 0) return false;
    now_ += duration.count();
    return true;
  }
  void set(std::int64_t now) { now_ = now; }

 private:
  std::int64_t now_;
  int wakes_left_;
};

TEST(UpdateSchedule, ChecksWhenNoneCompletedOrTheLastIsADayOld) {
  constexpr std::int64_t T = 1'700'000'000;
  struct Case {
    std::optional<std::int64_t> last;
    std::int64_t now;
    bool due;
  };
  for (const Case& c : {
           Case{std::nullopt, 0, true},
           Case{T, T + 86'399, false},
           Case{T, T + 86'400, true},
           Case{T, T, false},
           Case{T + 3600, T, false},  // the clock was set back: recent
           Case{T + 86'400 * 30, T, false},
           Case{0, T, true},
       }) {
    EXPECT_EQ(check_due(c.last, c.now), c.due) << c.now - c.last.value_or(0);
  }
}

// Runs the task until it has slept `wakes` times; answers the clock's times of the checks.
std::vector<std::int64_t> run(FakeClock& clock, std::optional<std::int64_t> last_checked,
                              const std::function<void(FakeClock&)>& after_check = {}) {
  std::vector<std::int64_t> checks;
  run_update_schedule(
      clock, [&] { return last_checked; },
      [&] {
        checks.push_back(clock.unix_seconds());
        last_checked = clock.unix_seconds();
        if (after_check) after_check(clock);
      },
      {});
  return checks;
}

TEST(UpdateSchedule, FirstCheckAfterThirtySecondsThenHourlyWakeUps) {
  constexpr std::int64_t T = 1'700'000'000;
  // 30 s, then 25 hourly wake-ups: a check at 30 s, the next at the 24th wake-up, the
  // first at which more than 86,399 s have passed; none at the 25th.
  FakeClock clock(T, 26);
  EXPECT_EQ(run(clock, std::nullopt), (std::vector<std::int64_t>{T + 30, T + 30 + 24 * 3600}));
}

TEST(UpdateSchedule, AClockSetBackWaitsUntilItHasPassedTheLastCheckByADay) {
  constexpr std::int64_t T = 1'700'000'000;
  // The first check completes; then the clock is set back by ten hours.
  FakeClock clock(T, 40);
  bool set_back = false;
  const auto checks = run(clock, std::nullopt, [&set_back](FakeClock& c) {
    if (!set_back) c.set(c.unix_seconds() - 10 * 3600);
    set_back = true;
  });
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0], T + 30);
  // The next is due only once the clock stands a day past the first check's time.
  EXPECT_GT(checks[1] - checks[0], kCheckAgeSeconds);
  EXPECT_LE(checks[1] - checks[0], kCheckAgeSeconds + 3600);
}

TEST(UpdateSchedule, AStopDuringTheFirstDelayRunsNoCheck) {
  FakeClock clock(1'700'000'000, 0);
  EXPECT_TRUE(run(clock, std::nullopt).empty());
}

}  // namespace
}  // namespace lumivane::core::update
