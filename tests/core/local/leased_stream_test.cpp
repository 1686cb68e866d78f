/*
 * Checks that a lease on a local server lasts as long as the reply stream wrapped around it. A
 * fake stream gives two events and flags its own destruction, while the usage counter shows
 * whether the lease is still held. One test reads to the end, the other drops the stream early.
 */
#include "core/local/leased_stream.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include "tests/support/run_task.h"

namespace lumivane::core::local {
namespace {

using lumivane::testing::run;

// Two events, then the end; says when it is dropped.
class TwoEvents final : public ai::EventStream {
 public:
  explicit TwoEvents(bool& dropped) : dropped_(dropped) {}
  ~TwoEvents() override { dropped_ = true; }
  core::runtime::Task<std::optional<ai::EventItem>> next() override {
    if (left_ == 0) co_return std::nullopt;
    --left_;
    co_return ai::EventItem(json::Value(std::string("event")));
  }

 private:
  // Refers to a local of the test, which must be declared before the stream to outlive it.
  bool& dropped_;
  int left_ = 2;
};

TEST(LeasedStream, HoldsTheLeaseUntilTheStreamEnds) {
  auto usage = std::make_shared<ServerUsage>(SteadyClock::now());
  bool dropped = false;
  auto stream = hold_lease_while_streaming(std::make_unique<TwoEvents>(dropped), ServerLease(usage));
  EXPECT_TRUE(run(stream->next()));
  EXPECT_TRUE(run(stream->next()));
  EXPECT_EQ(usage->in_use(), 1u);
  EXPECT_FALSE(run(stream->next()));
  // The wrapper still exists here, so reaching the end alone dropped the inner stream and the
  // lease.
  EXPECT_TRUE(dropped);
  EXPECT_EQ(usage->in_use(), 0u);
}

TEST(LeasedStream, DroppingItEarlyReleasesTheLease) {
  auto usage = std::make_shared<ServerUsage>(SteadyClock::now());
  bool dropped = false;
  auto stream = hold_lease_while_streaming(std::make_unique<TwoEvents>(dropped), ServerLease(usage));
  EXPECT_TRUE(run(stream->next()));
  stream.reset();
  EXPECT_TRUE(dropped);
  EXPECT_EQ(usage->in_use(), 0u);
}

}  // namespace
}  // namespace lumivane::core::local
