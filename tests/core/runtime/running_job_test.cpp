/*
 * Runs short jobs through a slot and checks in what order their ends are told, then a deadline
 * that can be held and the wait at a group's end. A claim on the slot is a stop flag: it is taken
 * first, then handed to the start call and to bodies that wait for it. Callbacks write to state on
 * the test's stack, read after a join, a future or the end of a scope.
 */
#include "core/runtime/running_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/held_deadline.h"
#include "core/runtime/job_group.h"
#include "tests/support/job_root.h"

namespace lumivane::core::runtime {
namespace {

using namespace std::chrono_literals;

// What a slot told of one job's end, in order.
struct EndLog {
  // Callbacks may run on another thread than the test's, so add() locks; the tests read `seen`
  // without the lock, once join_for has returned true.
  std::mutex mutex;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(s));
  }
};

// busy() is asked inside each callback, so the text records whether the slot was still taken at
// that moment: a plain return gives "held returned", then "ended". Both callbacks keep references,
// so the log and the slot must outlive the job.
RunningJob::Ends logged(EndLog& log, RunningJob& slot) {
  return {[&log, &slot](std::optional<Failure> escaped) {
            log.add(std::string(slot.busy() ? "held " : "free ") +
                    (escaped ? escaped->message : "returned"));
          },
          [&log, &slot] { log.add(slot.busy() ? "ended while held" : "ended"); }};
}

// The 10 s limit is longer than the 5 s given to join_for, so a stop that never arrives fails the
// join.
Task<void> waits_for_stop(StopFlag stop) {
  auto waiting = run_blocking([stop] { sleep_unless_stopped(*stop, 10s); });
  co_await waiting;
}

Task<void> throws_after_a_wait() {
  auto waiting = run_blocking([] { std::this_thread::sleep_for(10ms); });
  co_await waiting;
  throw std::runtime_error("the body failed");
}

TEST(RunningJob, EachWayOfEndingSettlesThenFreesThenEndsOnce) {
  struct Case {
    const char* name;
    bool blocking;
    bool throws;
    const char* settled;
  } cases[] = {
      {"task returns", false, false, "held returned"},
      {"task throws", false, true, "held The background work ended abnormally: the body failed."},
      {"blocking returns", true, false, "held returned"},
      {"blocking throws", true, true,
       "held The background work ended abnormally: the body failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the group and the slot, so it is destroyed after them and their callbacks
    // can still write to it.
    EndLog log;
    JobGroup root = test_job_root();
    RunningJob slot{root};
    const auto claim = slot.claim();
    ASSERT_TRUE(claim);
    EXPECT_FALSE(slot.claim());  // one job at a time
    if (c.blocking) {
      ASSERT_TRUE(slot.start_blocking(
          *claim,
          [throws = c.throws](const StopFlag&) {
            std::this_thread::sleep_for(10ms);
            if (throws) throw std::runtime_error("the body failed");
          },
          logged(log, slot)));
    } else if (c.throws) {
      slot.start(*claim, throws_after_a_wait(), logged(log, slot));
    } else {
      slot.start(*claim, waits_for_stop(*claim), logged(log, slot));
      slot.stop_job();
    }
    ASSERT_TRUE(slot.join_for(5s));
    EXPECT_EQ(log.seen, (std::vector<std::string>{c.settled, "ended"}));
    EXPECT_FALSE(slot.busy());
    EXPECT_TRUE(slot.claim());  // free again
  }
}

TEST(RunningJob, TheOwnerStopsAndJoinsItsJobWhenItGoes) {
  // Outlives the block, because the callback may set it while the slot and the group are being
  // destroyed.
  std::atomic<bool> ended{false};
  {
    JobGroup root = test_job_root();
    RunningJob slot{root};
    const auto claim = slot.claim();
    slot.start(*claim, waits_for_stop(*claim), {{}, [&] { ended = true; }});
    EXPECT_TRUE(slot.busy());
  }
  EXPECT_TRUE(ended);
}

TEST(RunningJob, AReplacedJobEndsOnItsOwnAndLeavesTheNewClaim) {
  EndLog log;
  JobGroup root = test_job_root();
  RunningJob slot{root};
  const StopFlag first = *slot.replace();
  slot.start(first, waits_for_stop(first), {{}, [&] { log.add("first ended"); }});
  // Sets the first claim's flag and leaves a second claim with no job started, so join_for has
  // only the first job to wait for and returns while the slot is still busy.
  const StopFlag second = *slot.replace();
  EXPECT_TRUE(first->load());
  EXPECT_FALSE(second->load());
  ASSERT_TRUE(slot.join_for(5s));
  EXPECT_EQ(log.seen, std::vector<std::string>{"first ended"});
  EXPECT_EQ(slot.stop_flag(), second);  // the old job's end left the new claim alone
  slot.release(first);                  // a stale release changes nothing
  EXPECT_TRUE(slot.busy());
  slot.release(second);
  EXPECT_FALSE(slot.busy());
}

Task<int> answers_after_a_wait(bool throws) {
  auto waiting = run_blocking([] { std::this_thread::sleep_for(10ms); });
  co_await waiting;
  if (throws) throw std::runtime_error("the body failed");
  co_return 7;
}

// The awaiting task sees the body's end only once the slot is free.
Task<std::string> awaits_its_job(RunningJob& slot, StopFlag claim, bool throws) {
  // A throw in the body comes back as the outcome's error, not as an exception here, so both cases
  // reach the busy() check.
  auto running = run_as_job(slot, claim, answers_after_a_wait(throws));
  auto outcome = co_await running;
  const std::string slot_state = slot.busy() ? "held " : "free ";
  co_return slot_state + (outcome ? std::to_string(*outcome) : outcome.error().message);
}

TEST(RunningJob, AnAwaitedJobAnswersOnceItsSlotIsFree) {
  const struct {
    bool throws;
    const char* seen;
  } cases[] = {{false, "free 7"},
               {true, "free The background work ended abnormally: the body failed."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seen);
    JobGroup root = test_job_root();
    RunningJob slot{root};
    std::promise<std::string> seen;
    start_detached(awaits_its_job(slot, *slot.claim(), c.throws),
                   [&seen](std::expected<std::string, std::string> outcome) {
                     // The "escaped: " text appears only if the awaiting task itself throws, and
                     // matches neither expected answer.
                     seen.set_value(outcome.value_or("escaped: " + outcome.error()));
                   });
    auto answer = seen.get_future();
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.seen);
    EXPECT_TRUE(slot.claim());
  }
}

TEST(HeldDeadline, RunsOnlyWhileNotHeld) {
  const StopFlag flag = make_stop_flag();
  HeldDeadline deadline(flag, 150ms);
  {
    const HeldDeadline::Hold held(deadline);
    // Twice the 150 ms limit, so a deadline that ran on while held would have set the flag. The
    // 400 ms slept after the hold exceeds the whole limit.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(flag->load());
  }
  EXPECT_FALSE(deadline.passed());
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(deadline.passed());
}

TEST(HeldDeadline, AnEndedDeadlineSetsNothing) {
  const StopFlag flag = make_stop_flag();
  { HeldDeadline deadline(flag, 50ms); }
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(flag->load());
}

TEST(JobGroup, TheOwnerWaitsForEveryJobAndAThrowEndsOnlyItsWork) {
  std::atomic<int> ended = 0;
  {
    JobGroup threads = test_job_root();
    ASSERT_TRUE(threads.start_blocking(
        [](const StopFlag&) { throw std::runtime_error("a thread's fault"); }));
    for (int i = 0; i < 3; ++i) {
      // These bodies ignore their stop flag, so a stop cannot shorten the 200 ms: the count is
      // sure to be 3 after the block only if the group's end waits for them.
      ASSERT_TRUE(threads.start_blocking([&](const StopFlag&) {
        std::this_thread::sleep_for(200ms);
        ++ended;
      }));
    }
  }
  EXPECT_EQ(ended, 3);
}

}  // namespace
}  // namespace lumivane::core::runtime
