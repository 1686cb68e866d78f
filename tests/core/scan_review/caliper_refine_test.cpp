// The caliper refinement over scripted renderings and caliper checks: the ends a caliper
// shows on a crop, the refinement of a batch's measurements and its budget, and the
// findings looked for again on whole images.

#include "core/scan_review/caliper_refine.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/support/run_task.h"

namespace lumivane::core::scan_review {
namespace {

namespace sr = ::lumivane::scan_review;
using core::Failure;
using core::FailureKind;
using core::runtime::StopFlag;
using core::runtime::Task;
using lumivane::testing::run;

// A coronal picture: x to the patient's left, down the canvas towards the feet; the
// patient's y is the same everywhere on it.
CaptureGeometry coronal() {
  CaptureGeometry g;
  g.target = {"1.2", "1.2.3", "1.2.3.4", 1};
  g.origin = {0, 50, 100};
  g.xEnd = {100, 50, 100};
  g.yEnd = {0, 50, 0};
  g.normal = {0, -1, 0};
  g.up = {0, 0, 1};
  g.bounds = {0, 1, 0, 1};
  g.hasSpacing = true;
  return g;
}

// An ellipse on a coronal plane keeps its box in the crop: its corners come from all its
// points as the crop shows them, not from the patient's x and y, one of which is fixed.
TEST(CaliperEnds, AnEllipseOnACoronalPlaneKeepsItsBox) {
  Annotation ellipse;
  ellipse.points = {{40, 50, 70}, {60, 50, 70}, {50, 50, 80}, {50, 50, 60}};
  const auto ends = caliper_ends_on(ellipse, sr::MeasureKind::ellipse, coronal());
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_NEAR(ends[0].x, 0.4, 1e-9);
  EXPECT_NEAR(ends[0].y, 0.2, 1e-9);
  EXPECT_NEAR(ends[1].x, 0.6, 1e-9);
  EXPECT_NEAR(ends[1].y, 0.4, 1e-9);
  Annotation length;
  length.points = {{-20, 50, 70}, {60, 50, 70}};
  EXPECT_EQ(caliper_ends_on(length, sr::MeasureKind::length, coronal()),
            (std::vector<CanvasPoint>{{0, 0.3}, {0.6, 0.3}}));
}

TEST(CaliperEnds, FindingWords) {
  for (const auto& [label, finding] :
       std::vector<std::pair<std::string, bool>>{{"AI: Massive effusion", true},
                                                 {"AI: Lymph node", true},
                                                 {"AI: Tumor", true},
                                                 {"AI: tumour", true},
                                                 {"AI: Enlarged nodes", false},
                                                 {"AI: Nodular opacity", false}}) {
    EXPECT_EQ(names_a_finding(label), finding) << label;
  }
}

// Scripted crops, whole images and caliper checks: each check's answer is the next of
// `answers` (a failure once they run out); every request, crop centre and whole-image
// window asked for is kept.
class Refinement : public ReviewMeasureSteps {
 public:
  std::deque<StepResult<sr::ReviewMeasureResult>> answers;
  std::vector<sr::MeasureMode> asked;
  std::vector<sr::MeasureRequest> requests;
  std::vector<Vec3> centres;
  std::vector<std::optional<TargetWindow>> whole_windows;
  // The whole image a batch would see; none renders nothing.
  std::optional<CaptureGeometry> whole;
  bool crop_spacing = true;

  Task<StepResult<sr::ReviewMeasureResult>> measure(sr::MeasureRequest request, StopFlag) override {
    asked.push_back(request.mode);
    requests.push_back(std::move(request));
    if (answers.empty()) co_return std::unexpected(Failure{FailureKind::internal, "unscripted"});
    auto answer = std::move(answers.front());
    answers.pop_front();
    co_return answer;
  }
  void follow(const ImageReference&) override {}
  Task<StepResult<ZoomedCapture>> render_refine_crop(lumivane::dicom::SeriesSummary, std::uint64_t,
                                                     std::optional<TargetWindow>, Vec3 centre,
                                                     StopFlag) override {
    centres.push_back(centre);
    ZoomedCapture crop;
    static_cast<CaptureGeometry&>(crop) = coronal();
    crop.hasSpacing = crop_spacing;
    crop.canvas = blank_canvas();
    co_return crop;
  }
  Task<StepResult<std::vector<ReviewCapture>>> render_whole(lumivane::dicom::SeriesSummary,
                                                            std::uint64_t, std::string,
                                                            std::optional<TargetWindow> window,
                                                            StopFlag) override {
    whole_windows.push_back(window);
    if (!whole) co_return std::unexpected(Failure{FailureKind::internal, "not asked"});
    ReviewCapture capture;
    static_cast<CaptureGeometry&>(capture) = *whole;
    capture.canvas = blank_canvas();
    co_return std::vector{capture};
  }

  std::vector<sr::MeasureRequest> asked_in(sr::MeasureMode mode) const {
    std::vector<sr::MeasureRequest> out;
    for (const auto& r : requests)
      if (r.mode == mode) out.push_back(r);
    return out;
  }

 private:
  static core::render::RgbaImage blank_canvas() {
    core::render::RgbaImage canvas;
    canvas.width = canvas.height = kCanvasSide;
    canvas.pixels.assign(std::size_t(kCanvasSide) * kCanvasSide * 4, 0);
    return canvas;
  }
};

sr::ReviewMeasureResult found(bool yes) {
  return {yes, {{0.3, 0.5}, {0.6, 0.5}}, "right nodule"};
}

const Failure rate_limited{FailureKind::rate_limited,
                           "The AI provider is rate limiting requests. Try again shortly."};

// Frame `n` of the one multi-frame CT image of the test study.
ImageReference frame(std::uint32_t n) {
  return {"1.2", "1.2.3", "1.2.3.4", n};
}

lumivane::dicom::StudySummary ct_study(std::uint64_t frames) {
  lumivane::dicom::StudySummary study;
  study.id = "1.2";
  study.series.resize(1);
  study.series[0].uid = "1.2.3";
  study.series[0].modality = "CT";
  study.series[0].instances.resize(1);
  study.series[0].instances[0].sopUID = "1.2.3.4";
  study.series[0].instances[0].seriesUID = "1.2.3";
  study.series[0].instances[0].frames = frames;
  return study;
}

sr::BatchMeasurement measurement_on(std::uint32_t n, std::string label, std::string id,
                                    bool refined = false) {
  return {frame(n),      "Series 1",   n,      std::move(label), sr::MeasureKind::length, 20, "mm",
          std::move(id), std::nullopt, refined};
}

Annotation annotation_on(std::uint32_t n, std::string id, std::string label) {
  Annotation a;
  a.id = std::move(id);
  a.target = frame(n);
  a.label = std::move(label);
  a.points = {{40, 50, 50}, {60, 50, 50}};
  return a;
}

// The verify check decides; a check that fails, refine or verify, is no answer, so the
// batch's caliper stays as it was and is left unrefined, for a later run to check again.
TEST(Refinement, TheVerifyCheckDecidesAndAFailedCheckDecidesNothing) {
  ScanReview review;
  review.id = "r";
  sr::ReviewBatch batch{0, 1, {}, {"ai-r-0-0-measure-0"}, {}};
  batch.measurements.push_back(measurement_on(1, "nodule", "ai-r-0-0-measure-0"));
  review.batches.push_back(batch);
  const Annotation caliper = annotation_on(1, "ai-r-0-0-measure-0", "AI: nodule");

  struct Case {
    StepResult<sr::ReviewMeasureResult> refine, verify;
    std::size_t checks, measurements;
    bool refined;
    double value;
    std::size_t stored, removed;
  };
  for (const auto& c :
       std::vector<Case>{{found(true), found(true), 2, 1, true, 30, 1, 0},
                         {found(true), found(false), 2, 0, false, 0, 0, 1},
                         {found(true), std::unexpected(rate_limited), 2, 1, false, 20, 0, 0},
                         {std::unexpected(rate_limited), found(true), 1, 1, false, 20, 0, 0}}) {
    Refinement steps;
    steps.answers = {c.refine, c.verify};
    auto outcome = run(refine_measurements(steps, review, {ct_study(1)}, {caliper},
                                           core::runtime::make_stop_flag()));
    ASSERT_TRUE(outcome) << outcome.error().message;
    const std::vector modes{sr::MeasureMode::refine, sr::MeasureMode::verify};
    EXPECT_EQ(steps.asked, std::vector(modes.begin(), modes.begin() + c.checks));
    const auto& kept = outcome->checkpoint.batches[0].measurements;
    ASSERT_EQ(kept.size(), c.measurements);
    EXPECT_EQ(outcome->items.annotations.size(), c.stored);
    EXPECT_EQ(outcome->items.removeAnnotationIds.size(), c.removed);
    if (kept.empty()) {
      EXPECT_TRUE(outcome->checkpoint.batches[0].annotationIds.empty());
      continue;
    }
    EXPECT_EQ(kept[0].refined, c.refined);
    // Accepted: 0.3 of a 100 mm canvas; a failed check leaves the batch's value.
    EXPECT_NEAR(kept[0].value, c.value, 0.01);
    EXPECT_EQ(kept[0].label, c.stored ? "right nodule" : "nodule");
  }
}

// Only the first 12 unrefined measurements get checks, and one whose annotation is gone
// uses up a place; the rest come out unchanged but refined, never to be checked.
TEST(Refinement, TwelveMeasurementsAreCheckedInARun) {
  for (const bool first_deleted : {false, true}) {
    ScanReview review;
    review.id = "r";
    sr::ReviewBatch batch{0, 13, {}, {}, {}};
    std::vector<Annotation> annotations;
    for (std::uint32_t n = 1; n <= 13; ++n) {
      const std::string id = "ai-r-0-" + std::to_string(n - 1) + "-measure-0";
      batch.annotationIds.push_back(id);
      batch.measurements.push_back(measurement_on(n, "nodule", id));
      if (n > 1 || !first_deleted) annotations.push_back(annotation_on(n, id, "AI: nodule"));
    }
    review.batches.push_back(batch);
    Refinement steps;
    for (int i = 0; i < 12; ++i)
      steps.answers.insert(steps.answers.end(), {found(true), found(true)});
    auto outcome = run(refine_measurements(steps, review, {ct_study(13)}, annotations,
                                           core::runtime::make_stop_flag()));
    ASSERT_TRUE(outcome) << outcome.error().message;
    const std::size_t checked = first_deleted ? 11 : 12;
    // Two checks each, and nothing looked for again: every image still has its caliper.
    EXPECT_EQ(steps.requests.size(), 2 * checked) << first_deleted;
    EXPECT_EQ(outcome->items.annotations.size(), checked);
    const auto& kept = outcome->checkpoint.batches[0].measurements;
    ASSERT_EQ(kept.size(), 13u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const bool was_checked = first_deleted ? i >= 1 && i <= 11 : i < 12;
      EXPECT_TRUE(kept[i].refined) << i;
      EXPECT_EQ(kept[i].label, was_checked ? "right nodule" : "nodule") << i;
      EXPECT_NEAR(kept[i].value, was_checked ? 30 : 20, 0.01) << i;
    }
  }
}

// The findings to look for again: the measurements the refinement dropped, then the
// review's own marks that name a finding; one an image, none on an image that still has
// a measurement, at most six, chosen before any is looked for.
TEST(Locate, ChoosesAtMostSixFindingsOnePerImage) {
  const TargetWindow lung{1500, -600}, soft{400, 40};
  ScanReview review;
  review.id = "r";
  for (std::uint32_t n = 1; n <= 8; ++n) {
    if (n == 7) continue;  // an image of no target: its series is named "Series"
    review.targets.push_back({frame(n), "Series 1", n, 8, "h", std::nullopt});
  }
  review.targets[2].window = lung;  // image 3
  sr::ReviewBatch batch{0, 8, {}, {}, {}};
  batch.annotationIds = {"ai-r-0-0-measure-0", "ai-r-0-0-measure-1", "ai-r-0-1-measure-0"};
  batch.measurements = {measurement_on(1, "nodule A", "ai-r-0-0-measure-0"),
                        measurement_on(1, "nodule B", "ai-r-0-0-measure-1"),
                        measurement_on(2, "nodule C", "ai-r-0-1-measure-0", true)};
  batch.measurements[0].window = soft;
  review.batches.push_back(batch);
  const std::vector<Annotation> annotations{
      annotation_on(1, "ai-r-0-0-measure-0", "AI: nodule A"),
      annotation_on(1, "ai-r-0-0-measure-1", "AI: nodule B"),
      annotation_on(2, "ai-r-0-1-measure-0", "AI: nodule C"),
      annotation_on(2, "ai-r-0-1-mark-0", "AI: Lymph node"),       // still measured there
      annotation_on(3, "ai-r-0-2-mark-0", "AI: Nodular opacity"),  // names no finding
      annotation_on(3, "ai-q-0-2-mark-0", "AI: Tumor"),            // another review's
      annotation_on(3, "mark-1", "AI: Tumor"),                     // the user's
      annotation_on(3, "ai-r-0-2-mark-1", "AI: Tumor"),
      annotation_on(3, "ai-r-0-2-mark-2", "AI: mass"),  // a second on the same image
      annotation_on(4, "ai-r-0-3-mark-0", "AI: tumour"),
      annotation_on(5, "ai-r-0-4-mark-0", "AI: Massive effusion"),
      annotation_on(6, "ai-r-0-5-mark-0", "Lesion"),
      annotation_on(7, "ai-r-0-6-mark-0", "AI: collection"),
      annotation_on(8, "ai-r-0-7-mark-0", "AI: Lymph node"),  // the seventh
  };
  Refinement steps;
  steps.whole = coronal();
  // Both calipers on image 1 dropped; then every finding looked for and not found.
  steps.answers = {found(false), found(false)};
  for (int i = 0; i < 6; ++i) steps.answers.push_back(found(false));
  auto outcome = run(refine_measurements(steps, review, {ct_study(8)}, annotations,
                                         core::runtime::make_stop_flag()));
  ASSERT_TRUE(outcome) << outcome.error().message;

  std::vector<std::tuple<std::string, std::string, std::uint32_t>> looked_for;
  for (const auto& r : steps.asked_in(sr::MeasureMode::locate)) {
    looked_for.emplace_back(r.label, r.series, r.slice);
    EXPECT_EQ(r.kind, sr::MeasureKind::length);
    EXPECT_EQ(r.modality, "CT");
    EXPECT_EQ(r.previous, (std::vector<sr::ReviewPoint>{{0.5, 0.5}, {0.5, 0.5}}));
  }
  EXPECT_EQ(looked_for, (std::vector<std::tuple<std::string, std::string, std::uint32_t>>{
                            {"nodule A", "Series 1", 1},
                            {"Tumor", "Series 1", 3},
                            {"tumour", "Series 1", 4},
                            {"Massive effusion", "Series 1", 5},
                            {"Lesion", "Series 1", 6},
                            {"collection", "Series", 7}}));
  // A dropped measurement's window; a mark's, that of its image's target.
  EXPECT_EQ(steps.whole_windows,
            (std::vector<std::optional<TargetWindow>>{soft, lung, std::nullopt, std::nullopt,
                                                      std::nullopt, std::nullopt}));
  EXPECT_EQ(steps.requests.size(), 8u);
  EXPECT_EQ(outcome->items.removeAnnotationIds,
            (std::vector<std::string>{"ai-r-0-0-measure-0", "ai-r-0-0-measure-1"}));
  EXPECT_EQ(outcome->checkpoint.batches[0].annotationIds,
            (std::vector<std::string>{"ai-r-0-1-measure-0"}));
  EXPECT_TRUE(outcome->items.annotations.empty());
}

const TargetWindow lung_window{1500, -600};

// The whole image: 200 mm across; the crop (the coronal picture) shows its middle half,
// so the located (0.25, 0.25)–(0.35, 0.25) is (0.5, 0.5)–(0.7, 0.5) on the crop.
CaptureGeometry whole_image() {
  CaptureGeometry whole = coronal();
  whole.xEnd = {200, 50, 100};
  whole.yEnd = {0, 50, -100};
  whole.bounds = {0.1, 0.9, 0, 1};
  whole.orientation = CaptureOrientation{"R", "L", "S", "I"};
  return whole;
}
const sr::ReviewMeasureResult spot{true, {{0.25, 0.25}, {0.35, 0.25}}, "right upper lobe mass"};
const sr::ReviewMeasureResult placed{true, {{0.4, 0.5}, {0.7, 0.5}}, "right lung mass"};
const sr::ReviewMeasureResult seen{true, {{0.4, 0.5}, {0.7, 0.5}}, "verified mass"};

// A review of images 1 to 5 in three batches: images 1 and 2, image 3, image 4 (image 5
// seen by none); no measurements.
ScanReview observed_review() {
  ScanReview review;
  review.id = "r";
  for (std::uint32_t n = 1; n <= 5; ++n)
    review.targets.push_back({frame(n), "Series 1", n, 5, "h", lung_window});
  for (const auto& [start, images] :
       std::vector<std::pair<std::uint64_t, std::vector<std::uint32_t>>>{
           {0, {1, 2}}, {2, {3}}, {3, {4}}}) {
    sr::ReviewBatch batch{start, start + images.size(), {}, {}, {}};
    for (const auto n : images)
      batch.observations.push_back({frame(n), "Series 1", n, "Lung", "Clear.", {}});
    review.batches.push_back(batch);
  }
  return review;
}

// A finding looked for on the whole image (locate), re-placed on a crop round the spot
// (refine) and confirmed (verify) becomes a new length measurement of the batch that saw
// its image; any check that fails or finds nothing drops it.
TEST(Locate, ALocatedFindingIsRefinedVerifiedAndFiled) {
  const auto unlabelled = [](sr::ReviewMeasureResult r) {
    r.label.clear();
    return r;
  };
  const auto missed = [](sr::ReviewMeasureResult r) {
    r.found = false;
    return r;
  };
  sr::ReviewMeasureResult off_image = spot;
  off_image.points[0] = {0.05, 0.25};
  sr::ReviewMeasureResult coinciding = placed;
  coinciding.points = {{0.5, 0.5}, {0.5, 0.5}};

  struct Filed {
    std::string id;
    std::size_t batch;
    std::string label, unit;
  };
  struct Case {
    std::string name;
    std::vector<std::uint32_t> marked;  // the images of marks that name a finding
    bool crop_spacing;
    std::vector<StepResult<sr::ReviewMeasureResult>> answers;
    std::size_t checks;
    std::optional<Filed> filed;
  };
  const std::vector<Case> cases{
      {"confirmed",
       {3},
       true,
       {spot, placed, seen},
       3,
       Filed{"ai-r-locate-0", 1, "right lung mass", "mm"}},
      {"on an image no batch saw, without spacing",
       {5},
       false,
       {spot, placed, seen},
       3,
       Filed{"ai-r-locate-0", 2, "right lung mass", "px"}},
      {"re-placed without a label",
       {3},
       true,
       {spot, unlabelled(placed), seen},
       3,
       Filed{"ai-r-locate-0", 1, "Tumor", "mm"}},
      {"the first refused after its checks",
       {3, 4},
       true,
       {spot, coinciding, seen, spot, placed, seen},
       6,
       Filed{"ai-r-locate-1", 2, "right lung mass", "mm"}},
      {"locate failed", {3}, true, {std::unexpected(rate_limited)}, 1, std::nullopt},
      {"not found", {3}, true, {missed(spot)}, 1, std::nullopt},
      {"located off the image", {3}, true, {off_image}, 1, std::nullopt},
      {"refine found nothing", {3}, true, {spot, missed(placed)}, 2, std::nullopt},
      {"refine failed", {3}, true, {spot, std::unexpected(rate_limited)}, 2, std::nullopt},
      {"verify failed", {3}, true, {spot, placed, std::unexpected(rate_limited)}, 3, std::nullopt},
      {"not confirmed", {3}, true, {spot, placed, missed(seen)}, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanReview review = observed_review();
    std::vector<Annotation> annotations;
    for (const auto n : c.marked)
      annotations.push_back(
          annotation_on(n, "ai-r-0-" + std::to_string(n) + "-mark-0", "AI: Tumor"));
    Refinement steps;
    steps.whole = whole_image();
    steps.crop_spacing = c.crop_spacing;
    steps.answers.assign(c.answers.begin(), c.answers.end());
    auto outcome = run(refine_measurements(steps, review, {ct_study(5)}, annotations,
                                           core::runtime::make_stop_flag()));
    ASSERT_TRUE(outcome) << outcome.error().message;
    ASSERT_EQ(steps.requests.size(), c.checks);

    // The checks of the first finding: its label and image, then the located ends on
    // the crop round their midpoint, then the re-placed ends; the whole image's letters.
    const auto& locate = steps.requests[0];
    EXPECT_EQ(locate.mode, sr::MeasureMode::locate);
    EXPECT_EQ(locate.label, "Tumor");
    EXPECT_EQ(locate.slice, c.marked[0]);
    EXPECT_EQ(locate.orientation, (sr::CaptureOrientation{"R", "L", "S", "I"}));
    if (c.checks >= 2) {
      const auto& refine = steps.requests[1];
      EXPECT_EQ(refine.mode, sr::MeasureMode::refine);
      EXPECT_EQ(refine.label, "right upper lobe mass");
      ASSERT_EQ(refine.previous.size(), 2u);
      EXPECT_NEAR(refine.previous[0][0], 0.5, 1e-9);
      EXPECT_NEAR(refine.previous[0][1], 0.5, 1e-9);
      EXPECT_NEAR(refine.previous[1][0], 0.7, 1e-9);
      EXPECT_NEAR(refine.previous[1][1], 0.5, 1e-9);
      EXPECT_EQ(refine.orientation, locate.orientation);
      ASSERT_FALSE(steps.centres.empty());
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(steps.centres[0][k], (Vec3{60, 50, 50})[k], 1e-9);
    }
    if (c.checks >= 3) {
      const auto& verify = steps.requests[2];
      EXPECT_EQ(verify.mode, sr::MeasureMode::verify);
      // The re-placed finding's label, else the mark's: never the located one's.
      EXPECT_EQ(verify.label, c.answers[1]->label.empty() ? "Tumor" : c.answers[1]->label);
      EXPECT_EQ(verify.previous, c.answers[1]->points);
      EXPECT_EQ(verify.kind, sr::MeasureKind::length);
    }

    std::vector<std::pair<std::size_t, sr::BatchMeasurement>> made;
    for (std::size_t b = 0; b < outcome->checkpoint.batches.size(); ++b)
      for (const auto& m : outcome->checkpoint.batches[b].measurements) made.emplace_back(b, m);
    EXPECT_TRUE(outcome->items.removeAnnotationIds.empty());
    if (!c.filed) {
      EXPECT_TRUE(made.empty());
      EXPECT_TRUE(outcome->items.annotations.empty());
      EXPECT_EQ(outcome->checkpoint.batches, review.batches);
      continue;
    }
    ASSERT_EQ(made.size(), 1u);
    const auto& [batch, m] = made[0];
    const std::uint32_t image = c.marked.back();
    EXPECT_EQ(batch, c.filed->batch);
    EXPECT_EQ(m, (sr::BatchMeasurement{frame(image), "Series 1", image, c.filed->label,
                                       sr::MeasureKind::length, 30, c.filed->unit, c.filed->id,
                                       lung_window, true}));
    EXPECT_EQ(outcome->checkpoint.batches[batch].annotationIds,
              (std::vector<std::string>{c.filed->id}));
    ASSERT_EQ(outcome->items.annotations.size(), 1u);
    const Annotation& a = outcome->items.annotations[0];
    EXPECT_EQ(a.id, c.filed->id);
    EXPECT_EQ(a.tool, AnnotationTool::Length);
    EXPECT_EQ(a.label, "AI: " + c.filed->label);
  }
}

// A later run (after a caliper was left unrefined) numbers its located findings past the
// ids an earlier run gave, so that none replaces an earlier one.
TEST(Locate, ALaterRunNumbersPastEarlierLocatedFindings) {
  ScanReview review = observed_review();
  // Located on image 3 by an earlier run, whose caliper on image 1 was left unchecked.
  review.batches[1].annotationIds = {"ai-r-locate-0"};
  review.batches[1].measurements = {measurement_on(3, "right lung mass", "ai-r-locate-0", true)};
  review.batches[0].annotationIds = {"ai-r-0-0-measure-0"};
  review.batches[0].measurements = {measurement_on(1, "nodule", "ai-r-0-0-measure-0")};
  const std::vector<Annotation> annotations{
      annotation_on(1, "ai-r-0-0-measure-0", "AI: nodule"),
      annotation_on(3, "ai-r-locate-0", "AI: right lung mass"),
      annotation_on(4, "ai-r-0-3-mark-0", "AI: Tumor")};
  Refinement steps;
  steps.whole = whole_image();
  steps.answers = {found(true), found(true), spot, placed, seen};
  auto outcome = run(refine_measurements(steps, review, {ct_study(5)}, annotations,
                                         core::runtime::make_stop_flag()));
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_EQ(steps.requests.size(), 5u);
  EXPECT_EQ(steps.requests[2].slice, 4u);
  const auto& filed = outcome->checkpoint.batches[2];
  EXPECT_EQ(filed.annotationIds, (std::vector<std::string>{"ai-r-locate-1"}));
  ASSERT_EQ(filed.measurements.size(), 1u);
  EXPECT_EQ(filed.measurements[0].annotationId, "ai-r-locate-1");
  EXPECT_EQ(outcome->checkpoint.batches[1], review.batches[1]);
  ASSERT_EQ(outcome->items.annotations.size(), 2u);
  EXPECT_EQ(outcome->items.annotations[1].id, "ai-r-locate-1");
}

}  // namespace
}  // namespace lumivane::core::scan_review
