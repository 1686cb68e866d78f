/*
 * Checks that scheme requests run on a bounded number of threads, that volume requests cannot
 * starve the other routes, and that the app's end waits for running requests. The tests block
 * inside the response callbacks to hold pool threads, look at what happens to further requests,
 * and then release them. A request that finds no room is answered 503 at once on the calling
 * thread. The callbacks refer to locals of the test, so a test has to wait for all answers before
 * it returns.
 */
#include "app/scheme/request_pools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/headless/headless_app.h"
#include "tests/app/app_fixture.h"
#include "tests/app/scheme/response_text.h"

namespace lumivane::app {
namespace {

using testing::TestApp;

TEST(SchemeRequestPools, AnswersThatItIsStillStartingBeforeTheState) {
  HeadlessApp app;  // no state registered
  for (const char* path : {"/frame", "/volume"}) {
    SCOPED_TRACE(path);
    const SchemeResponse r = app.request({path, "uid=x&frame=1"});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.content_type, kTextContentType);
    EXPECT_EQ(text_of(r), "Lumivane is still starting.");
  }
}

int process_threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The substring skips the eight characters of "Threads:", and stoi skips the blank space after
    // it. The result is -1 when the file or the line is not there.
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(SchemeRequestPools, ABurstOfRequestsCannotStartThousandsOfThreads) {
  TestApp t;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> answered = 0, busy = 0;
  constexpr int kRequests = 3000;
  // Taken once the app exists, so its own threads are not counted as request threads.
  const int before = process_threads();
  for (int i = 0; i < kRequests; ++i) {
    // An unknown route gets a cheap 404, so an answer other than 503 comes from a request thread.
    handle_scheme_request(t.app(), {"/nothing", ""}, [&](SchemeResponse r) {
      if (r.status == 503) {
        ++busy;  // answered at once on this thread
      } else {
        released.wait();  // holds a request thread
      }
      ++answered;
    });
  }
  // Measured before the release, while the held threads are still blocked and cannot have ended.
  EXPECT_LE(process_threads() - before, static_cast<int>(scheme_request_threads()));
  EXPECT_GT(busy.load(), 0);
  release.set_value();
  while (answered < kRequests) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(SchemeRequestPools, VolumeRequestsWaitingForABuildLeaveTheOtherRoutesFree) {
  TestApp t;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> answered = 0, busy = 0;
  // Every volume thread held and every waiting place taken, and one request more.
  const int volume_requests = static_cast<int>(kVolumeRequestThreads + kVolumeRequestsWaiting) + 1;
  // The empty query is answered 400, and that callback then blocks its thread. No place becomes
  // free before the release, so with one request more than threads and places together at least
  // one is refused.
  for (int i = 0; i < volume_requests; ++i) {
    handle_scheme_request(t.app(), {"/volume", ""}, [&](SchemeResponse r) {
      if (r.status == 503) {
        EXPECT_EQ(text_of(r), "Lumivane is busy. Try again in a moment.");
        ++busy;  // answered at once on this thread
      } else {
        released.wait();  // holds a volume thread
      }
      ++answered;
    });
  }
  EXPECT_GT(busy.load(), 0);

  // More frame requests than the general pool has threads are all answered meanwhile.
  const int frame_requests = static_cast<int>(scheme_request_threads()) + 1;
  bool all_answered = true;
  for (int i = 0; i < frame_requests && all_answered; ++i) {
    // Shared with the callback, which may still run after this pass has given up waiting.
    auto answer = std::make_shared<std::promise<SchemeResponse>>();
    auto response = answer->get_future();
    handle_scheme_request(t.app(), {"/frame", ""},
                          [answer](SchemeResponse r) { answer->set_value(std::move(r)); });
    // A bound that only a stalled request reaches; it keeps a failure from hanging.
    all_answered = response.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    if (all_answered) {
      // 400 is the frame route's own answer to an empty query; a full pool would have given 503.
      EXPECT_EQ(response.get().status, 400);
    }
  }
  // A stalled frame request only ends the loop above, so this line is reached in any case. Held
  // volume threads would otherwise keep the app from ending.
  release.set_value();
  while (answered < volume_requests) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(all_answered) << "a frame request waited behind the volume requests";
}

TEST(SchemeRequestPools, TheAppsEndWaitsForTheRequestsStillRunning) {
  // Outlives the app, since the callback writes to it while the app is ending.
  std::atomic<bool> ended = false;
  {
    TestApp t;
    std::promise<void> started;
    auto running = started.get_future();
    handle_scheme_request(t.app(), {"/nothing", ""}, [&](SchemeResponse) {
      started.set_value();
      // Still running when the app begins to end.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ended = true;
    });
    // The request must be running, not just queued, before the app begins to end.
    running.wait();
  }
  EXPECT_TRUE(ended.load()) << "the app ended while a request still ran";
}

}  // namespace
}  // namespace lumivane::app
