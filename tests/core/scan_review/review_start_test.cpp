/*
 * Tests how a review starts: which targets a series or study yields, how they are named, what is
 * saved or refused, and how the service's single run slot is claimed and freed. The early tests
 * write checkpoints without claiming the slot and compare the returned review with the stored
 * rows. The later ones follow the full order of claim, checkpoint, spawn and wait, with run bodies
 * made to stop, overlap or throw. Signals, not sleeps, order the steps between the test and a run.
 */
#include "core/scan_review/review_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <limits>

#include "core/workspace/workspace_store.h"
#include "tests/core/scan_review/review_fixture.h"

namespace lumivane::core::scan_review {
namespace {

using ::lumivane::scan_review::ReviewScope;
using ::lumivane::scan_review::ReviewState;
using ::lumivane::scan_review::TargetWindow;
using testing::ReviewTest;

class ReviewStartTest : public ReviewTest {
 protected:
  // Writes a checkpoint without claiming the service or spawning a run. The UID must belong to a
  // series already added, since it is turned into the library's id first.
  std::expected<ScanReview, Failure> start(const std::string& series_uid,
                                           ReviewScope scope = ReviewScope::series,
                                           bool replace_previous = false) {
    return create_review_checkpoint(*service_, options(scope), series_id(series_uid),
                                    replace_previous);
  }
  void put_item(const std::string& id, const std::string& study, const std::string& series,
                const std::string& sop) {
    ASSERT_TRUE(
        core::library::put_workspace_item(*library_, "annotations", id, study,
                                          *annotation_to_json(annotation(id, study, series, sop))));
  }
};

TEST_F(ReviewStartTest, OneTargetPerFrameInSeriesOrder) {
  struct Case {
    std::vector<std::uint32_t> frames;
    std::vector<std::uint32_t> frame_numbers;  // of targets 1, 2, ...
    std::vector<std::size_t> images;           // which image holds each, from 1
  };
  // In the last case, images of 2 and 3 frames give five targets: frames 1 and 2 of image 1, then
  // frames 1 to 3 of image 2.
  const std::vector<Case> cases = {
      {{1, 1, 1}, {1, 1, 1}, {1, 2, 3}},
      {{4}, {1, 2, 3, 4}, {1, 1, 1, 1}},
      {{2, 3}, {1, 2, 1, 2, 3}, {1, 1, 2, 2, 2}},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    // The cases share one library, so each gets its own study: 9.0, 9.1 and 9.2.
    const std::string study = "9." + std::to_string(n), series = study + ".1";
    add_series(study, series, cases[n].frames);
    auto review = start(series);
    ASSERT_TRUE(review) << review.error().message;
    ASSERT_EQ(review->targets.size(), cases[n].frame_numbers.size());
    for (std::size_t i = 0; i < review->targets.size(); ++i) {
      const auto& t = review->targets[i];
      // The slice counts through the whole series and not within an image: with frames {2, 3}, the
      // third target is slice 3 but frame 1 of image 2.
      EXPECT_EQ(t.slice, i + 1);
      EXPECT_EQ(t.count, cases[n].frame_numbers.size());
      EXPECT_EQ(t.target.frame, cases[n].frame_numbers[i]);
      EXPECT_EQ(t.target.instanceUID, series + "." + std::to_string(cases[n].images[i]));
      EXPECT_EQ(t.target.studyUID, study);
      EXPECT_EQ(t.hash.size(), 64u);
      EXPECT_FALSE(t.window);
    }
    EXPECT_EQ(review->createdAt, review->updatedAt);
    EXPECT_EQ(review->status, ReviewState::running);
    EXPECT_EQ((*load_review_checkpoint(*library_))->id, review->id);
  }
  // One change is reported for each of the three starts; adding images goes straight to the
  // library and reports none.
  EXPECT_EQ(events_->changes, 3);
}

TEST_F(ReviewStartTest, SeriesAliases) {
  struct Case {
    std::vector<double> numbers;
    std::vector<std::string> aliases;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A number of 0 or NaN gives way to the series' position. In the first case the third series
  // therefore also becomes "Series 3" and, as the third of that name, gets "(3)". Negative and
  // fractional numbers are kept, and 1e20 is written out without an exponent.
  const std::vector<Case> cases = {
      {{3, 3, 0}, {"Series 3", "Series 3 (2)", "Series 3 (3)"}},
      {{2.5, 7, -4}, {"Series 2.5", "Series 7", "Series -4"}},
      {{nan, 1e20, 0.1}, {"Series 1", "Series 100000000000000000000", "Series 0.1"}},
  };
  for (const Case& c : cases) {
    lumivane::dicom::StudySummary study;
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      lumivane::dicom::SeriesSummary series;
      series.id = "s" + std::to_string(i);
      series.number = c.numbers[i];
      study.series.push_back(std::move(series));
    }
    const auto aliases = build_series_aliases(study);
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      EXPECT_EQ(aliases.at("s" + std::to_string(i)), c.aliases[i]);
    }
  }
}

TEST_F(ReviewStartTest, StudyScopeKeepsEachSeriesWindow) {
  add_series("1", "1.1", {1, 1}, 5);
  add_series("1", "1.2", {1}, 5);
  ::lumivane::workspace::SeriesViews views;
  // Views are keyed by the library's series id, not the UID. Series 1.2 gets none, so its target
  // must come back without a window.
  views[series_id("1.1")] = {
      {"1", "1.1", "1.1.1", 1},
      ::lumivane::workspace::Display{1500, -600, 1, {0, 0}, 0, false, false, false}};
  ASSERT_TRUE(core::workspace::put_series_views_kv(*library_, views));

  // In study scope the given series merely picks the study: starting from 1.2 still puts the two
  // images of 1.1 first, as targets 0 and 1, and the one of 1.2 last.
  auto study = start("1.2", ReviewScope::study);
  ASSERT_TRUE(study) << study.error().message;
  ASSERT_EQ(study->targets.size(), 3u);
  EXPECT_EQ(study->targets[0].series, "Series 5");
  EXPECT_EQ(study->targets[0].window, (TargetWindow{1500, -600}));
  EXPECT_EQ(study->targets[2].series, "Series 5 (2)");
  EXPECT_FALSE(study->targets[2].window);

  // Reviewed alone, the series keeps the alias it has in the whole study, so the name does not
  // change with the scope.
  auto one = start("1.2");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->targets.size(), 1u);
  EXPECT_EQ(one->targets[0].series, "Series 5 (2)");
}

TEST_F(ReviewStartTest, RefusedStartsWriteNothing) {
  add_series("1", "1.1", {2});
  ASSERT_TRUE(start("1.1"));
  const std::string before = stored_checkpoint();

  // One frame above the limit of 2000.
  add_series("2", "2.1", {2001});
  add_series("3", "3.1", {1, 1});
  // The catalogue holds one frame less than the series says.
  catalogue().execute("DELETE FROM instances WHERE sop_uid = '3.1.2'");
  auto reopened = core::library::testing::open_or_fail(temp_.path());
  library_ = std::shared_ptr<core::library::StudyLibrary>(std::move(reopened));
  // The earlier service was built over the library opened before the row was deleted, so it is
  // replaced together with the library.
  service_ = std::make_shared<ReviewService>(jobs_, library_, std::make_unique<testing::CountingEvents>(),
                                             RunReview{});

  struct Case {
    std::string series_id;
    std::string failure;
  };
  std::vector<lumivane::dicom::SeriesSummary> short_series;
  const std::vector<Case> cases = {
      {"no such series", "Open the study or series you want to review."},
      {series_id("2.1"),
       "An image of this series has more than 2000 frames, more than a review can take."},
  };
  for (const Case& c : cases) {
    // Replacement is requested, so a start that removed or saved anything before its checks would
    // show up as a changed checkpoint.
    auto refused = create_review_checkpoint(*service_, options(), c.series_id, true);
    ASSERT_FALSE(refused) << c.series_id;
    EXPECT_EQ(refused.error().message, c.failure);
    EXPECT_EQ(stored_checkpoint(), before);
  }

  // A frame count beyond the images' frames.
  auto studies = core::library::snapshot_studies(*library_);
  // Edits a snapshot and leaves the library alone. The series was added with two one-frame images,
  // so a count of 3 asks for a frame that none of them has.
  for (auto& study : studies) {
    for (auto& series : study.series) {
      if (series.uid == "3.1") series.frameCount = 3;
    }
  }
  auto missing = build_scan_review(studies, series_id("3.1"), std::nullopt, options());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "A source frame is missing.");
}

TEST_F(ReviewStartTest, ReplacingRemovesOnlyThisStudysAiItemsWithTheSave) {
  add_series("1", "1.1", {1});
  add_series("1", "1.2", {1});
  add_series("2", "2.1", {1});
  put_item("ai-old-0-m0", "1", "1.2", "1.2.1");  // another series of the study: goes
  put_item("user-mark", "1", "1.1", "1.1.1");    // not the AI's: stays
  put_item("ai-old-0-m1", "2", "2.1", "2.1.1");  // another study: stays

  // A save that fails takes the removal back with it.
  catalogue().refuse("INSERT", "workspace_kv");
  // Replacement would remove ai-old-0-m0, but the trigger refuses the checkpoint row. Three items
  // left means that the removal and the save succeed or fail together.
  auto failed = start("1.1", ReviewScope::series, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(item_ids("annotations").size(), 3u);
  // The trigger has to go, or the starts below would be refused as well.
  catalogue().execute("DROP TRIGGER refuse_workspace_kv");

  ASSERT_TRUE(start("1.1", ReviewScope::series, false));
  EXPECT_EQ(item_ids("annotations").size(), 3u);
  ASSERT_TRUE(start("1.1", ReviewScope::series, true));
  EXPECT_EQ(item_ids("annotations"), (std::vector<std::string>{"user-mark", "ai-old-0-m1"}));
}

TEST_F(ReviewStartTest, APauseDuringTheStartReachesTheRun) {
  add_series("1", "1.1", {1});
  std::atomic<bool> saw_stop = false;
  core::runtime::Signal ended;
  // The run body captures locals by reference, so the test must wait for the service to be idle
  // before it returns.
  auto service =
      std::make_shared<ReviewService>(jobs_, library_, std::make_unique<testing::CountingEvents>(),
                                      [&](ReviewRun run) -> core::runtime::Task<void> {
                                        // Stored before the signal is set, so the value is there
                                        // once the test's wait ends.
                                        saw_stop = run.stop->load();
                                        ended.set();
                                        co_return;
                                      });
  ASSERT_TRUE(service->claim());
  EXPECT_FALSE(service->claim());
  EXPECT_TRUE(service->busy());
  // No run exists yet. The pause has to be kept with the claim, survive the writing of the
  // checkpoint and arrive in the stop flag handed to the run.
  service->pause();
  auto review = create_review_checkpoint(*service, options(), series_id("1.1"), false);
  ASSERT_TRUE(review);
  service->spawn_review_run({}, *review);
  ASSERT_TRUE(ended.wait_for(std::chrono::seconds(10)));
  // The signal fires inside the run body, when the service may still be busy, so the end of the
  // run is awaited separately.
  ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
  EXPECT_TRUE(saw_stop);
  EXPECT_FALSE(service->busy());

  // A failed start gives its claim back.
  ASSERT_TRUE(service->claim());
  // A claim that never reaches a spawn must be released by its holder; a spawned run frees the
  // slot when it ends.
  service->release_claim();
  EXPECT_FALSE(service->busy());
}

// Statuses as they are sent; the first idle one after `hold_next_idle` waits for `let_go`.
class HeldEvents final : public ReviewEvents {
 public:
  void status(const ReviewProgress& progress) override {
    // Busy statuses return before the exchange and do not use up the hold. The exchange clears it,
    // so a later idle status passes straight through.
    if (progress.busy || !holding_.exchange(false)) return;
    held_.set();
    // Blocks the sender, with a limit so that a failed test cannot hang it for ever.
    let_go_.wait_for(std::chrono::seconds(10));
  }
  void workspace_changed() override {}
  void follow(const ImageReference&) override {}
  void hold_next_idle() { holding_ = true; }
  bool wait_held() { return held_.wait_for(std::chrono::seconds(10)); }
  void let_go() { let_go_.set(); }

 private:
  std::atomic<bool> holding_ = false;
  core::runtime::Signal held_, let_go_;
};

TEST_F(ReviewStartTest, AnEndingRunsTailNeverMarksTheNextRunIdle) {
  add_series("1", "1.1", {1});
  auto events = std::make_unique<HeldEvents>();
  HeldEvents& held = *events;
  std::atomic<int> runs = 0;
  auto service = std::make_shared<ReviewService>(
      jobs_, library_, std::move(events), [&](ReviewRun run) -> core::runtime::Task<void> {
        // The first run ends at once; the second waits for its pause.
        if (runs++ == 0) co_return;
        // Sleeps until the pause raises the stop flag, or for ten seconds at most. The lambda
        // holds its own copy of the flag's handle.
        auto waiting = core::runtime::run_blocking(
            [stop = run.stop] { core::runtime::sleep_unless_stopped(*stop, std::chrono::seconds(10)); });
        co_await waiting;
      });
  auto review = create_review_checkpoint(*service, options(), series_id("1.1"), false);
  ASSERT_TRUE(review);
  // Set before the spawn, because the first run ends at once and its idle status could otherwise
  // slip past.
  held.hold_next_idle();
  ASSERT_TRUE(service->claim());
  service->spawn_review_run({}, *review);
  // The first run has ended and its last status is on its way out.
  ASSERT_TRUE(held.wait_held());
  // This claim succeeds while the first run's idle status is still held, so the slot is already
  // free before that status has been delivered.
  ASSERT_TRUE(service->claim());
  service->spawn_review_run({}, *review);
  // The first run's tail now finishes while the second run sleeps. If the tail cleared the busy
  // state without checking whose run it was, the wait below would succeed within its 300 ms.
  held.let_go();
  // The first run's tail does not make the second look ended.
  EXPECT_FALSE(service->wait_idle(std::chrono::milliseconds(300)));
  EXPECT_TRUE(service->busy());
  service->pause();
  EXPECT_TRUE(service->wait_idle(std::chrono::seconds(10)));
  EXPECT_FALSE(service->busy());
  EXPECT_EQ(runs, 2);
}

TEST_F(ReviewStartTest, ARunThatEndsAbnormallyShowsItsError) {
  add_series("1", "1.1", {1});
  auto service = std::make_shared<ReviewService>(
      jobs_, library_, std::make_unique<testing::CountingEvents>(),
      [](ReviewRun) -> core::runtime::Task<void> {
        throw std::runtime_error("the run broke");
        // Never reached, but it makes the lambda a coroutine, so the exception travels through the
        // task instead of leaving the call itself.
        co_return;
      });
  auto review = create_review_checkpoint(*service, options(), series_id("1.1"), false);
  ASSERT_TRUE(review);
  ASSERT_TRUE(service->claim());
  service->spawn_review_run({}, *review);
  ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
  const ReviewProgress status = service->build_review_status();
  EXPECT_FALSE(status.busy);
  EXPECT_EQ(status.error, "The background work ended abnormally: the run broke.");
  // The slot is free again.
  EXPECT_TRUE(service->claim());
  service->release_claim();
}

TEST_F(ReviewStartTest, StatusReadsTheLastSavedCopyWhileBusy) {
  add_series("1", "1.1", {1, 1});
  // Claimed before the checkpoint is written, so that the service is busy when its status is read.
  ASSERT_TRUE(service_->claim());
  auto review = create_review_checkpoint(*service_, options(), series_id("1.1"), false);
  ASSERT_TRUE(review);
  // Another writer's checkpoint is not what the busy service reports.
  catalogue().execute("DELETE FROM workspace_kv WHERE key = 'scanReview'");
  // The row is gone, yet the total is still 2, one for each image: a busy service answers from the
  // copy it kept at its last save.
  const ReviewProgress busy = service_->build_review_status();
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(busy.total, 2u);
  service_->release_claim();
  // Once idle, the service goes by the stored checkpoint again; with none there, the total is 0
  // and there is no state.
  const ReviewProgress idle = service_->build_review_status();
  EXPECT_FALSE(idle.busy);
  EXPECT_EQ(idle.total, 0u);
  EXPECT_FALSE(idle.state);
}

}  // namespace
}  // namespace lumivane::core::scan_review
