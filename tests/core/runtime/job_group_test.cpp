#include "core/runtime/job_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"
#include "tests/support/job_root.h"

namespace lumivane::core::runtime {
namespace {

using namespace std::chrono_literals;

// The group's end stops its jobs, and waits for each however it is counted: a job started
// here (one throwing), a mark held by other work, a task started counted. Each is slow to
// end once stopped, so that only a wait sees it end.
TEST(JobGroup, TheEndStopsAndWaitsForEveryJobAThrowEndingOnlyItsOwn) {
  std::atomic<int> ended = 0;
  std::thread marked;
  std::optional<std::expected<int, std::string>> task_outcome;
  {
    JobGroup group = test_job_root();
    ASSERT_TRUE(group.start_blocking([](const StopFlag&) { throw std::runtime_error("fault"); }));
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(group.start_blocking([&](const StopFlag& stop) {
        sleep_unless_stopped(*stop, 30s);
        std::this_thread::sleep_for(100ms);
        ++ended;
      }));
    }
    marked = std::thread([&, mark = *group.mark()]() mutable {
      sleep_unless_stopped(*mark.stop_flag(), 30s);
      std::this_thread::sleep_for(100ms);
      ++ended;
      mark.release();
    });
    const StopFlag stop = group.stop_flag();
    start_counted(
        "counted", group.mark(),
        [](StopFlag flag) -> Task<int> {
          auto waiting = run_blocking([flag] {
            sleep_unless_stopped(*flag, 30s);
            std::this_thread::sleep_for(100ms);
          });
          co_await waiting;
          co_return 7;
        }(stop),
        [&](std::expected<int, std::string> outcome) { task_outcome = std::move(outcome); });
    EXPECT_TRUE(group.any());
  }
  EXPECT_EQ(ended, 3);
  ASSERT_TRUE(task_outcome.has_value());
  EXPECT_EQ(*task_outcome, 7);
  marked.join();
}

// A job that throws sends its end as a failure, with the exception's text, before it
// counts out; one whose failure handler throws too still counts out.
TEST(JobGroup, AJobThatThrowsSendsItsEndAsAFailure) {
  std::optional<std::string> failure;
  bool counted_when_told = false;
  {
    JobGroup group = test_job_root();
    ASSERT_TRUE(group.start_blocking([](const StopFlag&) { throw std::runtime_error("fault"); },
                                     [&](std::string text) {
                                       counted_when_told = group.any();
                                       failure = std::move(text);
                                     }));
    ASSERT_TRUE(group.start_blocking([](const StopFlag&) { throw std::runtime_error("first"); },
                                     [](std::string) { throw std::runtime_error("second"); }));
    bool told = false;
    ASSERT_TRUE(group.start_blocking([](const StopFlag&) {}, [&](std::string) { told = true; }));
    group.join();
    EXPECT_FALSE(told);  // only a failure is told
  }
  EXPECT_EQ(failure, "The background work ended abnormally: fault.");
  EXPECT_TRUE(counted_when_told);
}

// What escapes the end of a counted task is reported, and the task still counts out: the
// group's end does not wait for ever, nor does the process end.
TEST(JobGroup, ACountedTaskWhoseEndThrowsStillCountsOut) {
  JobGroup group = test_job_root();
  start_counted(
      "throwing end", group.mark(), []() -> Task<int> { co_return 1; }(),
      [](std::expected<int, std::string>) { throw std::runtime_error("the end's fault"); });
  EXPECT_TRUE(group.wait_idle(5s));
}

// A link sets its flag when the group stops, also when it was made after the stop; once
// it has gone the group's stop leaves the flag alone.
TEST(JobGroup, ALinkCarriesTheGroupsStopToAnotherFlagWhileHeld) {
  JobGroup group = test_job_root();
  const StopFlag gone = make_stop_flag();
  { const JobGroup::Link link = group.link(gone); }
  const StopFlag held = make_stop_flag();
  const JobGroup::Link link = group.link(held);
  group.stop();
  EXPECT_TRUE(held->load());
  EXPECT_FALSE(gone->load());
  const StopFlag late = make_stop_flag();
  const JobGroup::Link late_link = group.link(late);
  EXPECT_TRUE(late->load());
}

// What escapes a counted task answers its end as the runtime's description of it.
TEST(JobGroup, ACountedTaskThatThrowsEndsWithItsFailureText) {
  std::promise<std::expected<int, std::string>> ended;
  JobGroup group = test_job_root();
  start_counted(
      "throwing", group.mark(),
      []() -> Task<int> {
        throw std::runtime_error("a task's fault");
        co_return 0;
      }(),
      [&](std::expected<int, std::string> outcome) { ended.set_value(std::move(outcome)); });
  const auto outcome = ended.get_future().get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "The background work ended abnormally: a task's fault.");
  group.join();
  EXPECT_FALSE(group.any());
}

}  // namespace
}  // namespace lumivane::core::runtime
