/*
 * Gives each test a fresh temporary directory holding an opened study library, with a review
 * service built over both the library and a job root. Tests fill the library through the helpers,
 * which store made-up image files and register them, and then look up the library's own series
 * ids, which review starts take instead of UIDs. Results are checked two ways: through the
 * service, or by querying the catalogue directly.
 */
#pragma once

// A library of made-up images for the scan review's tests, a review service over it
// whose events are counted, and small records to save.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/library/workspace_rows.h"
#include "core/runtime/job_group.h"
#include "core/scan_review/checkpoint_store.h"
#include "core/scan_review/review_service.h"
#include "core/scan_review/review_start.h"
#include "tests/core/library/library_fixture.h"
#include "tests/support/job_root.h"

namespace lumivane::core::scan_review::testing {

using core::library::testing::Catalogue;
using core::library::testing::hash_of;
using core::library::testing::image;

// The counters are atomic, so an event sent from another thread can be counted while the test
// reads them.
class CountingEvents final : public ReviewEvents {
 public:
  void status(const ReviewProgress&) override { ++statuses; }
  void workspace_changed() override { ++changes; }
  void follow(const ImageReference&) override {}
  std::atomic<int> statuses = 0;
  std::atomic<int> changes = 0;
};

class ReviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = std::shared_ptr<core::library::StudyLibrary>(
        core::library::testing::open_or_fail(temp_.path()));
    ASSERT_TRUE(library_);
    auto events = std::make_unique<CountingEvents>();
    // The raw pointer is taken before the move, because the service owns the events from then on.
    // It is valid for as long as that service lives.
    events_ = events.get();
    // The run function is empty, so this service is for claims, checkpoints and status. Tests that
    // spawn a run build their own service.
    service_ = std::make_shared<ReviewService>(jobs_, library_, std::move(events), RunReview{});
  }

  // Adds images: each of `frames` is one image of series `series` of study `study`.
  void add_series(const std::string& study, const std::string& series,
                  const std::vector<std::uint32_t>& frames, double number = 1) {
    std::vector<core::library::ParsedFile> files;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // UIDs count from 1 within the series: frames {1, 1} in series 1.1 give images 1.1.1 and
      // 1.1.2. The hash input counts across all series of the test.
      auto file = image(series + "." + std::to_string(i + 1), study, series, hash_of(++images_));
      file.instance.frames = frames[i];
      file.instance.seriesNumber = number;
      files.push_back(std::move(file));
    }
    // Must come before the next call, which moves the files away.
    core::library::testing::store_files(*library_, files);
    auto added = core::library::add_instances(*library_, std::move(files), std::nullopt);
    ASSERT_TRUE(added) << added.error();
  }

  // The library's id of the series with that UID.
  std::string series_id(const std::string& uid) {
    for (const auto& study : core::library::snapshot_studies(*library_)) {
      for (const auto& series : study.series) {
        if (series.uid == uid) return series.id;
      }
    }
    // A fatal assertion cannot be used in a function that returns a value, so the test is marked
    // failed and goes on with an empty id.
    ADD_FAILURE() << "no series " << uid;
    return {};
  }

  static ReviewOptions options(
      ::lumivane::scan_review::ReviewScope scope = ::lumivane::scan_review::ReviewScope::series) {
    ReviewOptions o;
    o.scope = scope;
    o.instruction = "Look for nodules.";
    return o;
  }

  std::string stored_checkpoint() {
    return catalogue().value("SELECT body FROM workspace_kv WHERE key = 'scanReview'");
  }
  std::vector<std::string> item_ids(const std::string& section) {
    return catalogue().column("SELECT id FROM workspace_items WHERE section = '" + section +
                              "' ORDER BY rowid");
  }
  Catalogue catalogue() { return Catalogue(temp_.path()); }

  // An AI-looking annotation on frame 1 of image `sop`.
  static Annotation annotation(const std::string& id, const std::string& study,
                               const std::string& series, const std::string& sop) {
    Annotation a;
    a.id = id;
    a.target = {study, series, sop, 1};
    a.tool = workspace::AnnotationTool::Probe;
    a.color = "#ffcc80";
    a.visible = true;
    a.points = {{1, 2, 3}};
    a.normal = {0, 0, 1};
    return a;
  }

  // Declared first so that it is destroyed last, after the service and the library that work in
  // this directory.
  lumivane::testing::TempDir temp_;
  core::runtime::JobGroup jobs_ = core::runtime::test_job_root();
  std::shared_ptr<core::library::StudyLibrary> library_;
  CountingEvents* events_ = nullptr;
  std::shared_ptr<ReviewService> service_;
  unsigned images_ = 0;
};

}  // namespace lumivane::core::scan_review::testing
