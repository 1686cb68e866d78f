/*
 * Exercises the runtime's thread pool, tasks, stop flags and signals with real threads, so the
 * tests steer their timing through promises rather than guessed pauses wherever an order matters.
 * A task is driven from ordinary test code by a detached start whose end callback fills a promise,
 * and the test blocks on its future. The objects shared with jobs and callbacks are captured by
 * reference from the test's own stack, so each test has to see that work end before it leaves the
 * scope holding them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/runtime/pools.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"
#include "core/runtime/thread_pool.h"

namespace lumivane::core::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, RefusesJobsBeyondItsQueueAndRunsTheRestInOrder) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> order;
  std::mutex order_mutex;
  {
    ThreadPool pool({.min_threads = 1, .max_threads = 1, .max_queued = 2});
    std::promise<void> started;
    ASSERT_TRUE(pool.post([&] {
      started.set_value();
      released.wait();
    }));
    // Once the first job has started it occupies the single thread and no longer counts as queued.
    // Without this wait it could still fill one of the two places, and a later post would be
    // refused.
    started.get_future().wait();
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(pool.post([&, i] {
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      }));
    }
    EXPECT_FALSE(pool.post([] {}));  // two wait already
    // Must come before the scope closes, since the pool's destructor would otherwise wait on a job
    // that is itself waiting for this promise.
    release.set_value();
  }  // the destructor runs what is queued
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

TEST(ThreadPool, AnElasticPoolGrowsWithWorkAndShrinksWhenIdle) {
  ThreadPool pool({.min_threads = 0, .max_threads = 3, .idle_timeout = 20ms});
  EXPECT_EQ(pool.thread_count(), 0u);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running = 0;
  for (int i = 0; i < 5; ++i) {
    pool.post([&] {
      ++running;
      released.wait();
    });
  }
  while (running < 3) std::this_thread::sleep_for(1ms);
  // Five jobs were posted and all block, so three run and two stay queued.
  EXPECT_EQ(pool.thread_count(), 3u);  // never more than the maximum
  release.set_value();
  while (pool.thread_count() > 0) std::this_thread::sleep_for(5ms);
}

Task<int> add_on_blocking(int a, int b) {
  // The lambda refers to a and b in the coroutine's own frame, which stays alive while the await
  // below is suspended.
  auto adding = run_blocking([&] { return a + b; });
  auto sum = co_await adding;
  co_return sum.value();
}

Task<std::string> fail_on_blocking() {
  auto failing = run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  auto r = co_await failing;
  co_return r ? std::string("no failure") : r.error();
}

Task<int> throw_in_task() {
  resume_on move{worker_pool()};
  co_await move;
  throw std::runtime_error("broken");
}

template <class T>
std::expected<T, std::string> run_to_end(Task<T> task) {
  // The callback refers to this local promise, so the get at the end is also what keeps it alive
  // until the result arrives.
  std::promise<std::expected<T, std::string>> done;
  auto ended = done.get_future();
  start_detached(std::move(task),
                 [&done](std::expected<T, std::string> r) { done.set_value(std::move(r)); });
  return ended.get();
}

TEST(ThreadPool, AJobThatThrowsEndsAloneAndThePoolGoesOn) {
  ThreadPool pool({.min_threads = 1, .max_threads = 1});
  Signal ran;
  ASSERT_TRUE(pool.post([] { throw std::runtime_error("a job's fault"); }));
  ASSERT_TRUE(pool.post([&] { ran.set(); }));
  EXPECT_TRUE(ran.wait_for(std::chrono::seconds(5)));
}

TEST(Task, AwaitsBlockingWorkAndTellsAnAbnormalEnd) {
  EXPECT_EQ(run_to_end(add_on_blocking(2, 3)), 5);
  EXPECT_EQ(run_to_end(fail_on_blocking()), "The background work ended abnormally: disk on fire.");
  auto escaped = run_to_end(throw_in_task());
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error(), "The background work ended abnormally: broken.");
}

using Answer = std::move_only_function<void(int)>;

Task<int> wait_for_answer(std::promise<Answer>& asked) {
  auto waiting = answer_of<int>([&asked](Answer reply) { asked.set_value(std::move(reply)); });
  const int answer = co_await waiting;
  co_return answer + 1;
}

TEST(Task, AwaitsAnAnswerThatComesLaterFromAnotherThread) {
  std::promise<Answer> asked;
  auto asking = asked.get_future();
  std::promise<int> done;
  auto ended = done.get_future();
  start_detached(wait_for_answer(asked),
                 [&done](std::expected<int, std::string> r) { done.set_value(r.value()); });
  Answer answer = asking.get();  // the task now waits, holding no thread
  // 42 is given on a foreign thread and resumes the task, which adds one: 43.
  std::thread([&] { answer(42); }).join();
  EXPECT_EQ(ended.get(), 43);
}

TEST(StopFlag, ASleepEndsSoonAfterItsFlagIsSet) {
  auto flag = make_stop_flag();
  EXPECT_FALSE(sleep_unless_stopped(*flag, 1ms));
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    flag->store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  // The flag is set after about 20 ms. The bound of 30 s lies well under the 60 s sleep, so a slow
  // machine passes but a full sleep fails.
  EXPECT_TRUE(sleep_unless_stopped(*flag, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  setter.join();
}

TEST(Signal, WakesEveryWaiterOnceSet) {
  Signal signal;
  EXPECT_FALSE(signal.wait_for(1ms));
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 3; ++i) {
    // The async policy is needed: a deferred waiter would not begin before its get, after the
    // signal was set.
    waiters.push_back(std::async(std::launch::async, [&] { return signal.wait_for(60s); }));
  }
  signal.set();
  signal.set();
  for (auto& w : waiters) EXPECT_TRUE(w.get());
  EXPECT_TRUE(signal.is_set());
}

}  // namespace
}  // namespace lumivane::core::runtime
