#pragma once

// The review model's marks and measurements, placed in canvas coordinates on a
// capture, turned into workspace annotations in patient space. Pure functions.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/scan_review/review_captures.h"
#include "protocol/workspace/annotation.h"

namespace lumivane::core::scan_review {

using ::lumivane::workspace::Annotation;
using ::lumivane::workspace::AnnotationTool;

struct CanvasPoint {
  double x = 0, y = 0;
  friend bool operator==(const CanvasPoint&, const CanvasPoint&) = default;
};

enum class MarkKind : std::uint8_t { arrow, label, point };

struct ReviewMark {
  MarkKind kind = MarkKind::point;
  std::string label;
  std::vector<CanvasPoint> points;  // an arrow's tip first, then its tail
};

// A measurement's annotation and its value rounded to two decimals (millimetres, or
// square millimetres for an ellipse, when the frame has a spacing; pixel units else).
struct ReviewMeasurement {
  Annotation annotation;
  double value = 0;
};

// Each coordinate within 0.03 of the picture's part of the canvas (bounds clipped to
// 0..1) is pulled onto it; others are left as they are.
std::vector<CanvasPoint> map_capture_points(std::span<const CanvasPoint> points,
                                            const CaptureGeometry& capture);

// The patient-space point, or "The mark is outside the captured image. Inspect it again
// and choose a point on the image." for a point off the picture (or not finite).
std::expected<Vec3, std::string> check_mark_inside_capture(const CaptureGeometry& capture,
                                                           CanvasPoint point);

// An arrow (`ArrowAnnotate`), label (`Label`) or point (`NumberedPoint`) annotation,
// labelled "AI: " and the mark's label.
std::expected<Annotation, std::string> mark_to_annotation(const CaptureGeometry& capture,
                                                          const ReviewMark& mark,
                                                          std::string_view id);

// A `Length` between two points, or an `EllipticalROI` whose box has the two points as
// opposite corners, with its value.
std::expected<ReviewMeasurement, std::string> validate_review_mark(
    const CaptureGeometry& capture, AnnotationTool tool, std::span<const CanvasPoint> points,
    std::string_view label, std::string_view id);

}  // namespace lumivane::core::scan_review
