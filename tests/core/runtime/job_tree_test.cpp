#include "core/runtime/job_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>

#include "core/runtime/job_group.h"
#include "core/runtime/running_job.h"
#include "tests/support/job_root.h"

namespace lumivane::core::runtime {
namespace {

using namespace std::chrono_literals;

// A job is made under a parent or not at all: neither a group nor a slot has a default
// constructor, and only the root's tag makes a node without a parent, which only the
// application state (and a test, through test_job_root) may use.
static_assert(!std::is_default_constructible_v<JobGroup>);
static_assert(!std::is_constructible_v<JobGroup, JobNode::Root>);
static_assert(!std::is_default_constructible_v<RunningJob>);
static_assert(!std::is_constructible_v<RunningJob, JobNode::Root>);
static_assert(std::is_constructible_v<RunningJob, JobNode&>);
static_assert(std::is_constructible_v<JobGroup, JobGroup&>);
static_assert(!std::is_copy_constructible_v<JobGroup>);

Task<void> waits_for(StopFlag flag) {
  auto waiting = run_blocking([flag] { sleep_unless_stopped(*flag, 30s); });
  co_await waiting;
}

template <class Body>
Task<void> as_task(Body& body, StopFlag claim) {
  auto running = run_blocking([&body, claim] { body(claim); });
  co_await running;
}

// A stop of the root reaches every node under it, however deep: the running job's flag,
// a group's flag, token and links; and from then on every start under it is refused at
// once, also in a node made after the stop.
TEST(JobTree, AStoppedParentStopsEverythingUnderItAndRefusesEveryLaterStart) {
  JobGroup root = test_job_root();
  JobGroup feature{root};
  RunningJob slot{feature};
  const StopFlag linked = make_stop_flag();
  const JobGroup::Link link = feature.link(linked);
  std::atomic<bool> token_stopped = false;
  const std::stop_callback on_token(feature.stop_token(), [&] { token_stopped = true; });
  const auto claim = slot.claim();
  ASSERT_TRUE(claim);
  std::atomic<bool> ended = false;
  slot.start(*claim, waits_for(*claim), {{}, [&] { ended = true; }});

  root.stop();
  EXPECT_TRUE((*claim)->load());
  EXPECT_TRUE(feature.stop_flag()->load());
  EXPECT_TRUE(linked->load());
  EXPECT_TRUE(token_stopped);
  ASSERT_TRUE(root.join_for(5s));
  EXPECT_TRUE(ended);

  EXPECT_EQ(slot.claim().error(), ClaimRefusal::stopped);
  EXPECT_EQ(slot.replace().error(), ClaimRefusal::stopped);
  EXPECT_FALSE(feature.mark());
  EXPECT_FALSE(feature.start_blocking([](const StopFlag&) { ADD_FAILURE() << "ran"; }));
  JobGroup late{feature};
  EXPECT_TRUE(late.stopped());
  EXPECT_TRUE(late.stop_flag()->load());
  EXPECT_TRUE(late.stop_token().stop_requested());
  EXPECT_FALSE(late.mark());
  RunningJob late_slot{late};
  EXPECT_EQ(late_slot.claim().error(), ClaimRefusal::stopped);
}

// A claim taken before the stop still starts, stopped, so that its end is told; the
// root's join waits for it, and for a mark held two levels down.
TEST(JobTree, TheRootsJoinWaitsForEverythingUnderItAClaimBeforeTheStopIncluded) {
  JobGroup root = test_job_root();
  JobGroup feature{root};
  JobGroup tasks{feature};
  RunningJob slot{feature};
  auto mark = tasks.mark();
  ASSERT_TRUE(mark);
  const auto claim = slot.claim();
  ASSERT_TRUE(claim);
  EXPECT_EQ(slot.claim().error(), ClaimRefusal::busy);
  root.stop();
  std::atomic<bool> ended = false;
  ASSERT_TRUE(slot.start_blocking(*claim,
                                  [](const StopFlag& stop) {
                                    EXPECT_TRUE(stop->load());
                                    std::this_thread::sleep_for(100ms);
                                  },
                                  {{}, [&] { ended = true; }}));
  EXPECT_EQ(root.running(), 2u);
  EXPECT_FALSE(root.join_for(50ms));  // the mark still holds it
  std::thread holder([&] {
    std::this_thread::sleep_for(100ms);
    mark->release();
  });
  root.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(root.running(), 0u);
  holder.join();
}

// A claim taken before the stop starts its body stopped, as a task or on the blocking
// pool, and the body counts in at its start and out at its end, so that the join waits for
// it and nothing is counted out that was never counted in.
TEST(JobTree, AClaimBeforeTheStopStartsStoppedAndIsCountedInAndOut) {
  for (const bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "task");
    JobGroup root = test_job_root();
    RunningJob slot{root};
    const auto claim = slot.claim();
    ASSERT_TRUE(claim);
    root.stop();
    const StopFlag release = make_stop_flag();
    std::atomic<bool> saw_stop = false, ended = false;
    auto body = [&](const StopFlag& stop) {
      saw_stop = stop->load();
      sleep_unless_stopped(*release, 30s);
    };
    if (blocking) {
      ASSERT_TRUE(slot.start_blocking(*claim, body, {{}, [&] { ended = true; }}));
    } else {
      slot.start(*claim, as_task(body, *claim), {{}, [&] { ended = true; }});
    }
    EXPECT_EQ(root.running(), 1u);
    EXPECT_FALSE(root.join_for(50ms));
    release->store(true);
    ASSERT_TRUE(root.join_for(5s));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(saw_stop);
    EXPECT_EQ(root.running(), 0u);
  }
}

// A slot's own stop ends the job that holds it and leaves the slot open for the next; a
// sibling's stop touches nothing of another's.
TEST(JobTree, AJobsOwnStopIsNotTheNodesStop) {
  JobGroup root = test_job_root();
  RunningJob slot{root};
  JobGroup sibling{root};
  const auto first = slot.claim();
  ASSERT_TRUE(first);
  EXPECT_TRUE(slot.stop_job());
  EXPECT_TRUE((*first)->load());
  slot.release(*first);
  EXPECT_TRUE(slot.claim());
  sibling.stop();
  EXPECT_FALSE(root.stopped());
  EXPECT_FALSE(slot.stopped());
  EXPECT_TRUE(root.mark());
}

}  // namespace
}  // namespace lumivane::core::runtime
