// A batch save killed with SIGKILL at a random moment, fifty times over: each time the
// library must hold the last checkpoint that was saved whole and exactly the items of
// its batches, read straight from the SQLite file.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "protocol/scan_review/checkpoint.h"
#include "tests/core/scan_review/review_fixture.h"
#include "tests/support/child_process.h"

// The longest wait between the worker's first report and its kill: long enough for some
// kills to land after a later save.
#ifndef LUMIVANE_KILL_PAUSE_US
#define LUMIVANE_KILL_PAUSE_US 20000
#endif

namespace lumivane::core::scan_review {
namespace {

using testing::ReviewTest;

class KilledSaveTest : public ReviewTest {
 protected:
  // Checks the stored state after a kill; answers the stored cursor. `printed` is the
  // last cursor the worker reported saved: the save it was in may or may not have
  // committed, but nothing in between.
  std::uint64_t expect_whole(std::uint64_t printed, const std::string& id) {
    EXPECT_EQ(catalogue().value("PRAGMA integrity_check"), "ok");
    auto body = json::parse(stored_checkpoint());
    EXPECT_TRUE(body);
    if (!body) return printed;
    auto stored = ::lumivane::scan_review::read_scan_review(*body);
    EXPECT_TRUE(stored) << stored.error();
    if (!stored) return printed;
    const std::uint64_t cursor = stored->cursor;
    EXPECT_TRUE(cursor == printed || cursor == printed + 2) << cursor << " after " << printed;
    EXPECT_EQ(stored->batches.size(), cursor / 2);
    std::vector<std::string> marks, notes, listed;
    for (std::uint64_t start = 0; start < cursor; start += 2) {
      const std::string prefix = "ai-" + id + "-" + std::to_string(start) + "-";
      marks.push_back(prefix + "m0");
      marks.push_back(prefix + "m1");
      notes.push_back(prefix + "n0");
    }
    for (const auto& batch : stored->batches) {
      listed.insert(listed.end(), batch.annotationIds.begin(), batch.annotationIds.end());
    }
    EXPECT_EQ(listed, marks);
    EXPECT_EQ(item_ids("annotations"), marks);
    EXPECT_EQ(item_ids("notes"), notes);
    return cursor;
  }
};

TEST_F(KilledSaveTest, LeavesTheLastWholeCheckpointAndItsItems) {
  add_series("1.1", "1.1.1", {500, 500, 500, 500});
  auto built = build_scan_review(core::library::snapshot_studies(*library_), series_id("1.1.1"),
                                 std::nullopt, options());
  ASSERT_TRUE(built) << built.error().message;
  const std::string id = built->id;
  ASSERT_TRUE(save_review_checkpoint(*library_, core::library::snapshot_studies(*library_), *built,
                                     std::nullopt, std::nullopt));
  // The workers open the library themselves.
  service_.reset();
  library_.reset();

  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> pause_us(0, LUMIVANE_KILL_PAUSE_US);
  std::uint64_t stored = 0;
  for (int round = 0; round < 50; ++round) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const auto pid = lumivane::testing::start_program(
        {LUMIVANE_CHECKPOINT_SAVER, temp_.path().string()}, {.stdout_fd = out[1]});
    ::close(out[1]);
    ASSERT_TRUE(pid);
    FILE* lines = ::fdopen(out[0], "r");
    char line[32];
    // The first report: the worker is saving.
    ASSERT_TRUE(std::fgets(line, sizeof line, lines)) << "round " << round;
    std::uint64_t printed = std::stoull(line);
    EXPECT_EQ(printed, stored + 2);
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    ::kill(*pid, SIGKILL);
    lumivane::testing::wait_program(*pid);
    while (std::fgets(line, sizeof line, lines)) printed = std::stoull(line);
    std::fclose(lines);
    stored = expect_whole(printed, id);
    if (HasFailure()) break;
  }
  EXPECT_GT(stored, 100u);
}

}  // namespace
}  // namespace lumivane::core::scan_review
