/*
 * Drives the cache with a clock, a counted measurement and a job list that the test controls, so a
 * background measurement can be stepped through without threads or waiting. cached() answers at
 * once with the size it knows and may queue a job; refresh() returns a measured size from the call
 * itself.
 */
#include "core/local/folder_bytes_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace lumivane::core::local {
namespace {

using namespace std::chrono_literals;

// The background jobs are kept and run by the test when it wants them to end.
struct Harness {
  std::uint64_t size = 100;
  int measured = 0;
  std::chrono::steady_clock::time_point now{1000s};
  std::vector<std::function<void()>> jobs;
  // The callbacks hold this, so a Harness must not be copied or moved. The cache comes after the
  // members they use, which therefore exist before it and outlive it.
  FolderBytesCache cache{[this](const std::filesystem::path&) {
                           ++measured;
                           return size;
                         },
                         [this] { return now; },
                         [this](std::function<void()> job) {
                           jobs.push_back(std::move(job));
                           return true;
                         }};
  void run_jobs() {
    // The list is moved out first, so a job that queues another one does not grow the vector this
    // loop is walking.
    auto pending = std::move(jobs);
    jobs.clear();
    for (auto& job : pending) job();
  }
};

TEST(FolderBytesCache, AnswersAtOnceAndMeasuresInTheBackgroundOnceAtATime) {
  Harness h;
  EXPECT_EQ(h.cache.cached("/models"), 0u);
  EXPECT_EQ(h.cache.cached("/models"), 0u);
  EXPECT_EQ(h.jobs.size(), 1u);  // one measurement while one runs
  EXPECT_EQ(h.measured, 0);
  h.run_jobs();
  EXPECT_EQ(h.cache.cached("/models"), 100u);
  EXPECT_TRUE(h.jobs.empty());
}

TEST(FolderBytesCache, AnOldSizeIsShownWhileItIsMeasuredAgain) {
  Harness h;
  EXPECT_EQ(h.cache.refresh("/models"), 100u);
  h.size = 250;
  h.now += FolderBytesCache::kMaxAge - 1s;
  EXPECT_EQ(h.cache.cached("/models"), 100u);
  EXPECT_TRUE(h.jobs.empty());
  // The age is now exactly kMaxAge, which already counts as old: 100 is still answered, and a job
  // is queued.
  h.now += 1s;
  EXPECT_EQ(h.cache.cached("/models"), 100u);
  h.run_jobs();
  EXPECT_EQ(h.cache.cached("/models"), 250u);
}

TEST(FolderBytesCache, AnotherFolderIsNotAnsweredWithTheFirstOnesSize) {
  Harness h;
  h.cache.refresh("/models");
  EXPECT_EQ(h.cache.cached("/elsewhere"), 0u);
  EXPECT_EQ(h.jobs.size(), 1u);
}

TEST(FolderBytesCache, AJobThatCannotStartIsTriedAgainNextTime) {
  int tries = 0;
  FolderBytesCache cache([](const std::filesystem::path&) { return 7u; },
                         std::chrono::steady_clock::now, [&](std::function<void()>) {
                           ++tries;
                           return false;
                         });
  cache.cached("/m");
  cache.cached("/m");
  // A refused job must not leave the measurement marked as running, or the second call would not
  // try again.
  EXPECT_EQ(tries, 2);
}

}  // namespace
}  // namespace lumivane::core::local
