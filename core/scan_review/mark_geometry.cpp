/*
 * Turns points on a capture's canvas into annotations in patient space, with a length or area for
 * measurements. A point is checked against the visible part of the picture, then mapped linearly
 * through the capture's origin and its two axis ends. Marks and measurements share that check and
 * the annotation builder, and both are validated as workspace annotations before they are
 * returned. Pulling near misses onto the picture is a separate step that neither of them performs,
 * so a caller wanting that tolerance must do it first.
 */
#include "core/scan_review/mark_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "protocol/workspace/annotation_check.h"

namespace lumivane::core::scan_review {

namespace {

constexpr std::string_view kOutside =
    "The mark is outside the captured image. Inspect it again and choose a point on the "
    "image.";
constexpr std::string_view kMarkPoints =
    "An arrow requires a tip and tail; other marks require one point.";
constexpr double kSnap = 0.03;
constexpr std::string_view kAiColor = "#ffcc80";

struct Clipped {
  double loX, hiX, loY, hiY;
};

// A picture larger than the canvas has bounds beyond 0..1; bounds of -0.2 to 1.3 become 0 to 1.
Clipped clipped(const CaptureBounds& b) {
  return {std::max(b.xMin, 0.0), std::min(b.xMax, 1.0), std::max(b.yMin, 0.0),
          std::min(b.yMax, 1.0)};
}

// With a picture from 0.125 to 0.875, 0.10 moves to 0.125 while 0.09 stays and is later refused as
// outside. NaN fails both comparisons and is returned unchanged.
double snap(double v, double lo, double hi) {
  if (lo - kSnap <= v && v <= hi + kSnap) return std::clamp(v, lo, hi);
  return v;
}

workspace::Point3 point3(const Vec3& v) {
  return {v[0], v[1], v[2]};
}

// Target, normal and up come from the capture, so the annotation lies in the plane of the image it
// was placed on.
Annotation annotation_on(const CaptureGeometry& capture, std::string_view id, AnnotationTool tool,
                         std::string label, std::vector<workspace::Point3> points) {
  Annotation a;
  a.id = id;
  a.target = capture.target;
  a.tool = tool;
  a.label = std::move(label);
  a.color = kAiColor;
  a.visible = true;
  a.points = std::move(points);
  a.normal = point3(capture.normal);
  a.up = point3(capture.up);
  return a;
}

double distance(const Vec3& a, const Vec3& b) {
  return geometry::length({a[0] - b[0], a[1] - b[1], a[2] - b[2]});
}

}  // namespace

std::vector<CanvasPoint> map_capture_points(std::span<const CanvasPoint> points,
                                            const CaptureGeometry& capture) {
  const Clipped c = clipped(capture.bounds);
  std::vector<CanvasPoint> snapped;
  snapped.reserve(points.size());
  for (const CanvasPoint& p : points) {
    snapped.push_back({snap(p.x, c.loX, c.hiX), snap(p.y, c.loY, c.hiY)});
  }
  return snapped;
}

std::expected<Vec3, std::string> check_mark_inside_capture(const CaptureGeometry& capture,
                                                           CanvasPoint p) {
  const Clipped c = clipped(capture.bounds);
  // The finite test is needed because every comparison with NaN is false, which would let it
  // through as inside.
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.x < c.loX || p.x > c.hiX || p.y < c.loY ||
      p.y > c.hiY) {
    return std::unexpected(std::string(kOutside));
  }
  Vec3 out;
  for (int k = 0; k < 3; ++k) {
    // xEnd and yEnd are the patient positions of canvas (1, 0) and (0, 1). With origin (0, 0, 0),
    // xEnd (200, 0, 0) and yEnd (0, 100, 0), the point (0.5, 0.25) maps to (100, 25, 0).
    out[k] = capture.origin[k] + p.x * (capture.xEnd[k] - capture.origin[k]) +
             p.y * (capture.yEnd[k] - capture.origin[k]);
  }
  return out;
}

std::expected<Annotation, std::string> mark_to_annotation(const CaptureGeometry& capture,
                                                          const ReviewMark& mark,
                                                          std::string_view id) {
  const std::size_t wanted = mark.kind == MarkKind::arrow ? 2 : 1;
  if (mark.points.size() != wanted) return std::unexpected(std::string(kMarkPoints));
  std::vector<workspace::Point3> points;
  for (const CanvasPoint& p : mark.points) {
    auto mapped = check_mark_inside_capture(capture, p);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    points.push_back(point3(*mapped));
  }
  AnnotationTool tool = AnnotationTool::ArrowAnnotate;
  if (mark.kind != MarkKind::arrow) {
    tool = mark.kind == MarkKind::label ? AnnotationTool::Label : AnnotationTool::NumberedPoint;
    // Labels and points are stored with their single position twice, so each mark leaves here with
    // two points.
    points.push_back(points.front());
  }
  Annotation a = annotation_on(capture, id, tool, "AI: " + mark.label, std::move(points));
  if (auto valid = workspace::validate_annotation(a); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return a;
}

std::expected<ReviewMeasurement, std::string> validate_review_mark(
    const CaptureGeometry& capture, AnnotationTool tool, std::span<const CanvasPoint> points,
    std::string_view label, std::string_view id) {
  // Any tool other than the ellipse is measured and stored as a length.
  const bool ellipse = tool == AnnotationTool::EllipticalROI;
  if (points.size() != 2) {
    return std::unexpected(std::string("A ") + (ellipse ? "ellipse" : "length") +
                           " measurement requires exactly 2 points.");
  }
  std::vector<CanvasPoint> corners;
  if (ellipse) {
    const double x0 = std::min(points[0].x, points[1].x), x1 = std::max(points[0].x, points[1].x);
    const double y0 = std::min(points[0].y, points[1].y), y1 = std::max(points[0].y, points[1].y);
    // The corners may come in either order. Written as negations, the tests also refuse NaN.
    if (!(x0 < x1) || !(y0 < y1))
      return std::unexpected(std::string("Ellipse corners must span an area."));
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // The order is bottom, top, left, right, as canvas y grows downward. Corners (0.2, 0.3) and
    // (0.6, 0.5) give (0.4, 0.5), (0.4, 0.3), (0.2, 0.4) and (0.6, 0.4). Together these touch all
    // four sides of the box, so checking them against the picture checks the whole box.
    corners = {{cx, y1}, {cx, y0}, {x0, cy}, {x1, cy}};
  } else {
    corners.assign(points.begin(), points.end());
  }
  std::vector<Vec3> mapped;
  for (const CanvasPoint& p : corners) {
    auto m = check_mark_inside_capture(capture, p);
    if (!m) return std::unexpected(std::move(m.error()));
    mapped.push_back(*m);
  }
  double value = 0;
  if (ellipse) {
    // Indices 2 and 3 are the horizontal axis, 0 and 1 the vertical. Half-axes of 10 and 5 give an
    // area of 157.0796, rounded below to 157.08.
    const double a = distance(mapped[2], mapped[3]) / 2, b = distance(mapped[0], mapped[1]) / 2;
    value = std::numbers::pi * a * b;
  } else {
    const double d = distance(mapped[0], mapped[1]);
    // Tested after mapping, so canvas points that differ but land on the same patient position are
    // refused as well.
    if (d * d == 0) return std::unexpected(std::string("Length endpoints must be distinct."));
    value = d;
  }
  value = std::floor(value * 100 + 0.5) / 100;
  std::vector<workspace::Point3> stored;
  for (const Vec3& v : mapped) stored.push_back(point3(v));
  Annotation a =
      annotation_on(capture, id, ellipse ? AnnotationTool::EllipticalROI : AnnotationTool::Length,
                    label.empty() ? std::string() : "AI: " + std::string(label), std::move(stored));
  if (auto valid = workspace::validate_annotation(a); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return ReviewMeasurement{std::move(a), value};
}

}  // namespace lumivane::core::scan_review
