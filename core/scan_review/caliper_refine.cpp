#include "core/scan_review/caliper_refine.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/render/png_encode.h"
#include "core/scan_review/capture_overlays.h"
#include "core/scan_review/mark_geometry.h"
#include "protocol/report/image_label.h"
#include "protocol/scan_review/request_checks.h"
#include "protocol/text/base64.h"
#include "protocol/text/regex.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::scan_review {

namespace sr = ::lumivane::scan_review;
using core::Failure;
using core::FailureKind;
using json::Array;
using json::Value;

namespace {

constexpr int kRefineBudget = 12;
constexpr std::size_t kMostCandidates = 6;

std::string image_key(const ImageReference& r) {
  return r.studyUID + '\n' + r.seriesUID + '\n' + r.instanceUID + '\n' + std::to_string(r.frame);
}

double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

std::vector<sr::ReviewPoint> as_request_points(std::span<const CanvasPoint> points) {
  std::vector<sr::ReviewPoint> out;
  for (const auto& p : points) out.push_back({clamp01(p.x), clamp01(p.y)});
  return out;
}

std::vector<CanvasPoint> as_canvas_points(std::span<const sr::ReviewPoint> points) {
  std::vector<CanvasPoint> out;
  for (const auto& p : points) out.push_back({p[0], p[1]});
  return out;
}

std::expected<std::string, Failure> encode_canvas(const core::render::RgbaImage& canvas) {
  auto png = core::render::encode_png_rgba(canvas);
  if (!png) return std::unexpected(Failure{FailureKind::internal, std::move(png.error())});
  return text::encode_base64(*png);
}

std::expected<std::string, Failure> draw_grid_overlay(const core::render::RgbaImage& picture) {
  core::render::RgbaImage canvas = picture;
  paint_coordinate_grid(canvas);
  return encode_canvas(canvas);
}

std::expected<std::string, Failure> draw_caliper_overlay(const core::render::RgbaImage& picture,
                                                         sr::MeasureKind kind,
                                                         std::span<const CanvasPoint> points) {
  core::render::RgbaImage canvas = picture;
  paint_caliper_line(canvas, kind == sr::MeasureKind::ellipse, points);
  return encode_canvas(canvas);
}

AnnotationTool tool_of(sr::MeasureKind kind) {
  return kind == sr::MeasureKind::ellipse ? AnnotationTool::EllipticalROI : AnnotationTool::Length;
}

// The series alias of the first target that shows `image`.
const sr::ReviewTarget* target_of(const ScanReview& review, const ImageReference& image) {
  const auto it = std::ranges::find_if(
      review.targets, [&](const sr::ReviewTarget& t) { return t.target == image; });
  return it == review.targets.end() ? nullptr : &*it;
}

struct LocateCandidate {
  std::optional<TargetWindow> window;
  std::string label;
  ImageReference target;
};

using Studies = std::span<const lumivane::dicom::StudySummary>;
// A pass of the refinement: none when it is done, else the failure that ends the step.
using Pass = core::runtime::Task<std::optional<Failure>>;

// The working state of one refinement.
struct RefineRun {
  ReviewMeasureSteps& steps;
  const ScanReview& checkpoint;  // as the step received it
  Studies studies;
  std::span<const Annotation> annotations;
  core::runtime::StopFlag stop;
  std::vector<sr::ReviewBatch> batches;  // the working batches
  BatchItems items;
  int budget = kRefineBudget;

  // A failure as it ends the step: stopped once the run is paused.
  Failure ended(Failure failure) const {
    return stop->load() || is_stopped(failure) ? Failure::stopped() : std::move(failure);
  }
};

// One caliper check: its answer; none when the check failed (no answer came); stopped,
// as the failure, when the run was paused.
core::runtime::Task<StepResult<std::optional<sr::ReviewMeasureResult>>> check_caliper(
    RefineRun& run, sr::MeasureRequest request) {
  auto asking = run.steps.measure(std::move(request), run.stop);
  auto answer = co_await asking;
  if (answer) co_return std::optional(std::move(*answer));
  if (run.stop->load() || is_stopped(answer.error())) co_return std::unexpected(Failure::stopped());
  co_return std::nullopt;
}

// What the checks of one finding share: its series, image and kind, and the edge
// letters of the picture they are made on.
sr::MeasureRequest measure_base(std::string series, std::string modality, std::uint32_t slice,
                                sr::MeasureKind kind, const CaptureGeometry& picture) {
  sr::MeasureRequest base;
  base.kind = kind;
  base.series = std::move(series);
  base.modality = std::move(modality);
  base.slice = slice;
  if (picture.orientation) {
    const auto& o = *picture.orientation;
    base.orientation = sr::CaptureOrientation{o.left, o.right, o.top, o.bottom};
  }
  return base;
}

Vec3 mean_point(std::span<const Vec3> points) {
  Vec3 center{0, 0, 0};
  for (const auto& p : points)
    for (int k = 0; k < 3; ++k) center[k] += p[k] / static_cast<double>(points.size());
  return center;
}

// ---- the refinement pass ----

enum class CaliperFate { stays, dropped };

// The refine and verify checks of one unrefined caliper on a crop centred on it. A
// caliper kept by a failed check is left unrefined, to be checked again.
core::runtime::Task<StepResult<CaliperFate>> refine_caliper(RefineRun& run,
                                                            sr::BatchMeasurement& m) {
  m.refined = true;
  const int noted = run.budget--;
  const auto annotation = std::ranges::find(run.annotations, m.annotationId, &Annotation::id);
  const auto found = report::find_library_image(run.studies, m.target);
  if (annotation == run.annotations.end() || !found || noted <= 0) co_return CaliperFate::stays;
  run.steps.follow(m.target);
  auto cropping = run.steps.render_refine_crop(*found->series, found->frame_index, m.window,
                                               mean_point(annotation->points), run.stop);
  auto crop = co_await cropping;
  if (!crop) co_return std::unexpected(run.ended(std::move(crop.error())));
  const auto base = measure_base(m.series, found->series->modality, m.slice, m.kind, *crop);
  // A check that gave no answer is no confirmation: the batch's caliper stays as it was,
  // unrefined, to be checked again.
  const auto unchecked = [&m] {
    m.refined = false;
    return CaliperFate::stays;
  };
  auto grid = draw_grid_overlay(crop->canvas);
  if (!grid) co_return std::unexpected(std::move(grid.error()));
  auto refining = check_caliper(
      run, build_measure_request(base, m.label,
                                 as_request_points(caliper_ends_on(*annotation, m.kind, *crop)),
                                 sr::MeasureMode::refine, std::move(*grid)));
  auto placed = co_await refining;
  if (!placed) co_return std::unexpected(std::move(placed.error()));
  if (!*placed) co_return unchecked();
  const std::string label = (*placed)->label.empty() ? m.label : (*placed)->label;
  const auto ends = as_canvas_points((*placed)->points);
  if (!(*placed)->found) co_return CaliperFate::dropped;
  auto made = validate_review_mark(*crop, tool_of(m.kind), ends, label, m.annotationId);
  if (!made) co_return CaliperFate::dropped;
  auto drawn = draw_caliper_overlay(crop->canvas, m.kind, ends);
  if (!drawn) co_return std::unexpected(std::move(drawn.error()));
  auto verifying =
      check_caliper(run, build_measure_request(base, label, as_request_points(ends),
                                               sr::MeasureMode::verify, std::move(*drawn)));
  auto verified = co_await verifying;
  if (!verified) co_return std::unexpected(std::move(verified.error()));
  if (!*verified) co_return unchecked();
  if (!(*verified)->found) co_return CaliperFate::dropped;
  run.items.annotations.push_back(made->annotation);
  m.label = label;
  m.value = made->value;
  co_return CaliperFate::stays;
}

// Every unrefined caliper of the working batches, in batch order, the first twelve
// checked; a dropped one leaves its batch with its annotation.
Pass refine_pass(RefineRun& run) {
  for (auto& batch : run.batches) {
    std::vector<sr::BatchMeasurement> kept;
    for (sr::BatchMeasurement& m : batch.measurements) {
      if (!m.refined) {
        auto refining = refine_caliper(run, m);
        auto fate = co_await refining;
        if (!fate) co_return std::move(fate.error());
        if (*fate == CaliperFate::dropped) {
          run.items.removeAnnotationIds.push_back(m.annotationId);
          std::erase(batch.annotationIds, m.annotationId);
          continue;
        }
      }
      kept.push_back(std::move(m));
    }
    batch.measurements = std::move(kept);
  }
  co_return std::nullopt;
}

// ---- the locate pass ----

// At most six findings to look for, one an image and none on an image that still has a
// caliper: the dropped calipers, then the review's marks that name a finding.
std::vector<LocateCandidate> locate_candidates(const RefineRun& run) {
  std::unordered_set<std::string> measured_ids, measured_images, chosen;
  for (const auto& batch : run.batches) {
    for (const auto& m : batch.measurements) {
      measured_ids.insert(m.annotationId);
      measured_images.insert(image_key(m.target));
    }
  }
  std::vector<LocateCandidate> candidates;
  const auto offer = [&](LocateCandidate candidate) {
    if (candidates.size() >= kMostCandidates) return;
    const std::string key = image_key(candidate.target);
    if (measured_images.contains(key) || chosen.contains(key)) return;
    chosen.insert(key);
    candidates.push_back(std::move(candidate));
  };
  for (const auto& batch : run.checkpoint.batches) {
    for (const auto& m : batch.measurements) {
      if (!measured_ids.contains(m.annotationId)) offer({m.window, m.label, m.target});
    }
  }
  const std::string prefix = "ai-" + run.checkpoint.id + "-";
  for (const auto& a : run.annotations) {
    if (!a.id.starts_with(prefix) || !names_a_finding(a.label)) continue;
    const sr::ReviewTarget* target = target_of(run.checkpoint, a.target);
    std::string label = a.label.starts_with("AI: ") ? a.label.substr(4) : a.label;
    offer({target ? target->window : std::nullopt, std::move(label), a.target});
  }
  return candidates;
}

// The ids of located findings. A run after one that left a caliper unrefined may locate
// findings again: their ids go on past those an earlier run gave, so that none replaces
// an earlier one.
class LocatedIds {
 public:
  explicit LocatedIds(const RefineRun& run) : prefix_("ai-" + run.checkpoint.id + "-locate-") {
    for (const auto& a : run.annotations) taken_.insert(a.id);
    for (const auto& batch : run.batches)
      taken_.insert(batch.annotationIds.begin(), batch.annotationIds.end());
  }
  std::string next() {
    std::string id;
    do {
      id = prefix_ + std::to_string(counter_++);
    } while (taken_.contains(id));
    return id;
  }

 private:
  std::string prefix_;
  std::unordered_set<std::string> taken_;
  std::uint64_t counter_ = 0;
};

// A located finding's caliper as its checks settled it: on its crop, with its label.
struct LocatedCaliper {
  ZoomedCapture crop;
  std::vector<CanvasPoint> ends;
  std::string label;
};

// The locate check on the whole capture, then the refine and verify checks on a crop
// centred on what it found; none when a check failed or found nothing, or a point fell
// off the image.
core::runtime::Task<StepResult<std::optional<LocatedCaliper>>> check_located(
    RefineRun& run, const LocateCandidate& candidate, const lumivane::dicom::SeriesSummary& series,
    std::uint64_t frame_index, const ReviewCapture& capture, const sr::MeasureRequest& base) {
  auto grid = draw_grid_overlay(capture.canvas);
  if (!grid) co_return std::unexpected(std::move(grid.error()));
  auto locating =
      check_caliper(run, build_measure_request(base, candidate.label, {{0.5, 0.5}, {0.5, 0.5}},
                                               sr::MeasureMode::locate, std::move(*grid)));
  auto spot = co_await locating;
  if (!spot) co_return std::unexpected(std::move(spot.error()));
  if (!*spot || !(*spot)->found) co_return std::nullopt;
  auto a = check_mark_inside_capture(capture, {(*spot)->points[0][0], (*spot)->points[0][1]});
  auto b = check_mark_inside_capture(capture, {(*spot)->points[1][0], (*spot)->points[1][1]});
  if (!a || !b) co_return std::nullopt;
  const Vec3 center{((*a)[0] + (*b)[0]) / 2, ((*a)[1] + (*b)[1]) / 2, ((*a)[2] + (*b)[2]) / 2};
  auto cropping =
      run.steps.render_refine_crop(series, frame_index, candidate.window, center, run.stop);
  auto crop = co_await cropping;
  if (!crop) co_return std::unexpected(run.ended(std::move(crop.error())));
  const std::string refine_label = (*spot)->label.empty() ? candidate.label : (*spot)->label;
  const std::vector<CanvasPoint> ends{project_to_capture(*a, *crop), project_to_capture(*b, *crop)};
  auto crop_grid = draw_grid_overlay(crop->canvas);
  if (!crop_grid) co_return std::unexpected(std::move(crop_grid.error()));
  auto refining =
      check_caliper(run, build_measure_request(base, refine_label, as_request_points(ends),
                                               sr::MeasureMode::refine, std::move(*crop_grid)));
  auto placed = co_await refining;
  if (!placed) co_return std::unexpected(std::move(placed.error()));
  if (!*placed || !(*placed)->found) co_return std::nullopt;
  std::string label = (*placed)->label.empty() ? candidate.label : (*placed)->label;
  auto placed_ends = as_canvas_points((*placed)->points);
  auto drawn = draw_caliper_overlay(crop->canvas, sr::MeasureKind::length, placed_ends);
  if (!drawn) co_return std::unexpected(std::move(drawn.error()));
  auto verifying =
      check_caliper(run, build_measure_request(base, label, as_request_points(placed_ends),
                                               sr::MeasureMode::verify, std::move(*drawn)));
  auto verified = co_await verifying;
  if (!verified) co_return std::unexpected(std::move(verified.error()));
  if (!*verified || !(*verified)->found) co_return std::nullopt;
  co_return LocatedCaliper{std::move(*crop), std::move(placed_ends), std::move(label)};
}

// A located finding's caliper filed in the batch that observed its image, else in the
// last batch.
void file_located(RefineRun& run, const LocateCandidate& candidate, const std::string& alias,
                  std::uint32_t slice, const LocatedCaliper& caliper, std::string id,
                  double value) {
  auto home = std::ranges::find_if(run.batches, [&](const sr::ReviewBatch& batch) {
    return std::ranges::any_of(batch.observations, [&](const sr::BatchObservation& o) {
      return o.target == candidate.target;
    });
  });
  if (home == run.batches.end() && run.batches.empty()) return;
  sr::ReviewBatch& batch = home != run.batches.end() ? *home : run.batches.back();
  batch.annotationIds.push_back(id);
  sr::BatchMeasurement m;
  m.window = candidate.window;
  m.target = candidate.target;
  m.series = alias;
  m.slice = slice;
  m.label = caliper.label;
  m.kind = sr::MeasureKind::length;
  m.value = value;
  m.unit = caliper.crop.hasSpacing ? "mm" : "px";
  m.annotationId = std::move(id);
  m.refined = true;
  batch.measurements.push_back(std::move(m));
}

// One candidate looked for on its whole image as a batch captures it, measured and
// filed when the checks find it.
Pass locate_finding(RefineRun& run, const LocateCandidate& candidate, LocatedIds& ids) {
  const auto found = report::find_library_image(run.studies, candidate.target);
  if (!found) co_return std::nullopt;
  run.steps.follow(candidate.target);
  const sr::ReviewTarget* target = target_of(run.checkpoint, candidate.target);
  const std::string alias = target ? target->series : "Series";
  auto capturing =
      run.steps.render_whole(*found->series, found->frame_index, alias, candidate.window, run.stop);
  auto whole = co_await capturing;
  if (!whole) {
    if (run.stop->load() || is_stopped(whole.error())) co_return Failure::stopped();
    co_return std::nullopt;
  }
  if (whole->empty()) co_return std::nullopt;
  const ReviewCapture& capture = whole->front();
  const auto slice = static_cast<std::uint32_t>(found->frame_index + 1);
  const auto base =
      measure_base(alias, found->series->modality, slice, sr::MeasureKind::length, capture);
  auto checking = check_located(run, candidate, *found->series, found->frame_index, capture, base);
  auto caliper = co_await checking;
  if (!caliper) co_return std::move(caliper.error());
  if (!*caliper) co_return std::nullopt;
  std::string id = ids.next();
  auto mark = validate_review_mark((*caliper)->crop, AnnotationTool::Length, (*caliper)->ends,
                                   (*caliper)->label, id);
  if (!mark) co_return std::nullopt;
  run.items.annotations.push_back(mark->annotation);
  file_located(run, candidate, alias, slice, **caliper, std::move(id), mark->value);
  co_return std::nullopt;
}

Pass locate_pass(RefineRun& run) {
  const auto candidates = locate_candidates(run);
  LocatedIds ids(run);
  for (const auto& candidate : candidates) {
    auto locating = locate_finding(run, candidate, ids);
    if (auto failed = co_await locating) co_return failed;
  }
  co_return std::nullopt;
}

}  // namespace

// ---- the refinement ----

CanvasPoint project_to_capture(const Vec3& p, const CaptureGeometry& c) {
  const Vec3 d{p[0] - c.origin[0], p[1] - c.origin[1], p[2] - c.origin[2]};
  const Vec3 ax{c.xEnd[0] - c.origin[0], c.xEnd[1] - c.origin[1], c.xEnd[2] - c.origin[2]};
  const Vec3 ay{c.yEnd[0] - c.origin[0], c.yEnd[1] - c.origin[1], c.yEnd[2] - c.origin[2]};
  return {geometry::dot(d, ax) / geometry::dot(ax, ax),
          geometry::dot(d, ay) / geometry::dot(ay, ay)};
}

std::vector<CanvasPoint> caliper_ends_on(const Annotation& annotation, sr::MeasureKind kind,
                                         const CaptureGeometry& capture) {
  std::vector<CanvasPoint> on;
  for (const auto& p : annotation.points) on.push_back(project_to_capture(p, capture));
  if (kind == sr::MeasureKind::ellipse && !on.empty()) {
    const auto [x0, x1] = std::ranges::minmax(on, {}, &CanvasPoint::x);
    const auto [y0, y1] = std::ranges::minmax(on, {}, &CanvasPoint::y);
    on = {{x0.x, y0.y}, {x1.x, y1.y}};
  }
  on.resize(std::min<std::size_t>(on.size(), 2));
  for (auto& p : on) p = {clamp01(p.x), clamp01(p.y)};
  return on;
}

const text::Regex& finding_words_regex() {
  // \b in its Unicode form (UCP).
  static const text::Regex pattern =
      text::Regex::fixed("(?i)mass|nodule|lesion|node\\b|collection|tumou?r");
  return pattern;
}

bool names_a_finding(std::string_view label) {
  return finding_words_regex().is_match(label);
}

core::runtime::Task<StepResult<RefineOutcome>> refine_measurements(
    ReviewMeasureSteps& steps, ScanReview checkpoint,
    std::vector<lumivane::dicom::StudySummary> studies, std::vector<Annotation> annotations,
    core::runtime::StopFlag stop) {
  RefineRun run{
      steps, checkpoint, Studies(studies), annotations, std::move(stop), checkpoint.batches, {}};
  auto refining = refine_pass(run);
  if (auto failed = co_await refining) co_return std::unexpected(std::move(*failed));
  auto locating = locate_pass(run);
  if (auto failed = co_await locating) co_return std::unexpected(std::move(*failed));
  checkpoint.batches = std::move(run.batches);
  checkpoint.updatedAt = format_review_time();
  co_return RefineOutcome{std::move(checkpoint), std::move(run.items)};
}

}  // namespace lumivane::core::scan_review
