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
  using Studies = std::span<const lumivane::dicom::StudySummary>;
  const auto stopped_or = [&](Failure failure) {
    return stop->load() || is_stopped(failure) ? Failure::stopped() : std::move(failure);
  };
  std::vector<sr::ReviewBatch> batches = checkpoint.batches;
  BatchItems items;
  int budget = kRefineBudget;

  for (auto& batch : batches) {
    std::vector<sr::BatchMeasurement> kept;
    for (sr::BatchMeasurement& m : batch.measurements) {
      if (m.refined) {
        kept.push_back(std::move(m));
        continue;
      }
      m.refined = true;
      const int noted = budget--;
      const auto annotation = std::ranges::find(annotations, m.annotationId, &Annotation::id);
      const auto found = report::find_library_image(Studies(studies), m.target);
      if (annotation == annotations.end() || !found || noted <= 0) {
        kept.push_back(std::move(m));
        continue;
      }
      steps.follow(m.target);
      Vec3 center{0, 0, 0};
      for (const auto& p : annotation->points)
        for (int k = 0; k < 3; ++k)
          center[k] += p[k] / static_cast<double>(annotation->points.size());
      auto cropping =
          steps.render_refine_crop(*found->series, found->frame_index, m.window, center, stop);
      auto crop = co_await cropping;
      if (!crop) co_return std::unexpected(stopped_or(std::move(crop.error())));
      sr::MeasureRequest request;
      request.label = m.label;
      request.kind = m.kind;
      request.series = m.series;
      request.modality = found->series->modality;
      request.slice = m.slice;
      if (crop->orientation) {
        const auto& o = *crop->orientation;
        request.orientation = sr::CaptureOrientation{o.left, o.right, o.top, o.bottom};
      }
      request.previous = as_request_points(caliper_ends_on(*annotation, m.kind, *crop));
      request.mode = sr::MeasureMode::refine;
      auto grid = draw_grid_overlay(crop->canvas);
      if (!grid) co_return std::unexpected(std::move(grid.error()));
      request.data = std::move(*grid);
      auto refining = steps.measure(request, stop);
      auto placed = co_await refining;
      if (!placed) {
        if (stop->load() || is_stopped(placed.error()))
          co_return std::unexpected(Failure::stopped());
        // No answer: the batch's caliper stays unchecked, as after a failed verify check.
        m.refined = false;
        kept.push_back(std::move(m));
        continue;
      }
      const std::string label = placed->label.empty() ? m.label : placed->label;
      const auto ends = as_canvas_points(placed->points);
      std::optional<ReviewMeasurement> made;
      if (placed->found) {
        auto mark = validate_review_mark(*crop, tool_of(m.kind), ends, label, m.annotationId);
        if (mark) made = std::move(*mark);
      }
      bool accept = false;
      if (made) {
        request.label = label;
        request.previous = as_request_points(ends);
        request.mode = sr::MeasureMode::verify;
        auto drawn = draw_caliper_overlay(crop->canvas, m.kind, ends);
        if (!drawn) co_return std::unexpected(std::move(drawn.error()));
        request.data = std::move(*drawn);
        auto verifying = steps.measure(request, stop);
        auto verified = co_await verifying;
        if (!verified) {
          if (stop->load() || is_stopped(verified.error()))
            co_return std::unexpected(Failure::stopped());
          // No answer is no confirmation: the batch's caliper stays, to be checked again.
          m.refined = false;
          kept.push_back(std::move(m));
          continue;
        }
        accept = verified->found;
      }
      if (accept) {
        items.annotations.push_back(made->annotation);
        m.label = label;
        m.value = made->value;
        kept.push_back(std::move(m));
      } else {
        items.removeAnnotationIds.push_back(m.annotationId);
        std::erase(batch.annotationIds, m.annotationId);
      }
    }
    batch.measurements = std::move(kept);
  }

  // ---- the locate pass ----
  std::unordered_set<std::string> measured_ids, measured_images, chosen;
  for (const auto& batch : batches) {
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
  for (const auto& batch : checkpoint.batches) {
    for (const auto& m : batch.measurements) {
      if (!measured_ids.contains(m.annotationId)) offer({m.window, m.label, m.target});
    }
  }
  const std::string prefix = "ai-" + checkpoint.id + "-";
  for (const auto& a : annotations) {
    if (!a.id.starts_with(prefix) || !names_a_finding(a.label)) continue;
    const sr::ReviewTarget* target = target_of(checkpoint, a.target);
    std::string label = a.label.starts_with("AI: ") ? a.label.substr(4) : a.label;
    offer({target ? target->window : std::nullopt, std::move(label), a.target});
  }

  // A run after one that left a caliper unrefined may locate findings again: their ids
  // go on past those an earlier run gave, so that none replaces an earlier one.
  std::unordered_set<std::string> taken;
  for (const auto& a : annotations) taken.insert(a.id);
  for (const auto& batch : batches)
    taken.insert(batch.annotationIds.begin(), batch.annotationIds.end());
  std::uint64_t located = 0;
  const auto next_located_id = [&] {
    std::string id;
    do {
      id = "ai-" + checkpoint.id + "-locate-" + std::to_string(located++);
    } while (taken.contains(id));
    return id;
  };
  for (const auto& candidate : candidates) {
    const auto found = report::find_library_image(Studies(studies), candidate.target);
    if (!found) continue;
    steps.follow(candidate.target);
    const sr::ReviewTarget* target = target_of(checkpoint, candidate.target);
    const std::string alias = target ? target->series : "Series";
    auto capturing =
        steps.render_whole(*found->series, found->frame_index, alias, candidate.window, stop);
    auto whole = co_await capturing;
    if (!whole) {
      if (stop->load() || is_stopped(whole.error())) co_return std::unexpected(Failure::stopped());
      continue;
    }
    if (whole->empty()) continue;
    const ReviewCapture& capture = whole->front();
    sr::MeasureRequest request;
    request.kind = sr::MeasureKind::length;
    request.series = alias;
    request.modality = found->series->modality;
    request.slice = static_cast<std::uint32_t>(found->frame_index + 1);
    if (capture.orientation) {
      const auto& o = *capture.orientation;
      request.orientation = sr::CaptureOrientation{o.left, o.right, o.top, o.bottom};
    }
    // One check; none when it failed or found nothing, stopped when the run was paused.
    const auto ask = [&](std::string label, std::vector<sr::ReviewPoint> previous,
                         sr::MeasureMode mode, std::string data)
        -> core::runtime::Task<std::optional<StepResult<sr::ReviewMeasureResult>>> {
      request.label = std::move(label);
      request.previous = std::move(previous);
      request.mode = mode;
      request.data = std::move(data);
      auto asking = steps.measure(request, stop);
      auto answer = co_await asking;
      if (!answer && (stop->load() || is_stopped(answer.error())))
        co_return StepResult<sr::ReviewMeasureResult>(std::unexpected(Failure::stopped()));
      if (!answer || !answer->found) co_return std::nullopt;
      co_return std::move(answer);
    };
    auto grid = draw_grid_overlay(capture.canvas);
    if (!grid) co_return std::unexpected(std::move(grid.error()));
    auto locating =
        ask(candidate.label, {{0.5, 0.5}, {0.5, 0.5}}, sr::MeasureMode::locate, std::move(*grid));
    auto spot = co_await locating;
    if (spot && !*spot) co_return std::unexpected(Failure::stopped());
    if (!spot) continue;
    auto a = check_mark_inside_capture(capture, {(**spot).points[0][0], (**spot).points[0][1]});
    auto b = check_mark_inside_capture(capture, {(**spot).points[1][0], (**spot).points[1][1]});
    if (!a || !b) continue;
    const Vec3 center{((*a)[0] + (*b)[0]) / 2, ((*a)[1] + (*b)[1]) / 2, ((*a)[2] + (*b)[2]) / 2};
    auto cropping = steps.render_refine_crop(*found->series, found->frame_index, candidate.window,
                                             center, stop);
    auto crop = co_await cropping;
    if (!crop) co_return std::unexpected(stopped_or(std::move(crop.error())));
    const std::string refine_label = (**spot).label.empty() ? candidate.label : (**spot).label;
    std::vector<CanvasPoint> ends{project_to_capture(*a, *crop), project_to_capture(*b, *crop)};
    auto crop_grid = draw_grid_overlay(crop->canvas);
    if (!crop_grid) co_return std::unexpected(std::move(crop_grid.error()));
    auto refining =
        ask(refine_label, as_request_points(ends), sr::MeasureMode::refine, std::move(*crop_grid));
    auto placed = co_await refining;
    if (placed && !*placed) co_return std::unexpected(Failure::stopped());
    if (!placed) continue;
    const std::string label = (**placed).label.empty() ? candidate.label : (**placed).label;
    const auto placed_ends = as_canvas_points((**placed).points);
    auto drawn = draw_caliper_overlay(crop->canvas, sr::MeasureKind::length, placed_ends);
    if (!drawn) co_return std::unexpected(std::move(drawn.error()));
    auto verifying =
        ask(label, as_request_points(placed_ends), sr::MeasureMode::verify, std::move(*drawn));
    auto verified = co_await verifying;
    if (verified && !*verified) co_return std::unexpected(Failure::stopped());
    if (!verified) continue;
    const std::string id = next_located_id();
    auto mark = validate_review_mark(*crop, AnnotationTool::Length, placed_ends, label, id);
    if (!mark) continue;
    items.annotations.push_back(mark->annotation);
    auto home = std::ranges::find_if(batches, [&](const sr::ReviewBatch& batch) {
      return std::ranges::any_of(batch.observations, [&](const sr::BatchObservation& o) {
        return o.target == candidate.target;
      });
    });
    if (home == batches.end() && batches.empty()) continue;
    sr::ReviewBatch& batch = home != batches.end() ? *home : batches.back();
    batch.annotationIds.push_back(id);
    sr::BatchMeasurement m;
    m.window = candidate.window;
    m.target = candidate.target;
    m.series = alias;
    m.slice = static_cast<std::uint32_t>(found->frame_index + 1);
    m.label = label;
    m.kind = sr::MeasureKind::length;
    m.value = mark->value;
    m.unit = crop->hasSpacing ? "mm" : "px";
    m.annotationId = id;
    m.refined = true;
    batch.measurements.push_back(std::move(m));
  }

  checkpoint.batches = std::move(batches);
  checkpoint.updatedAt = format_review_time();
  co_return RefineOutcome{std::move(checkpoint), std::move(items)};
}

}  // namespace lumivane::core::scan_review
