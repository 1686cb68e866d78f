/*
 * Decides whether one annotation may be accepted, testing cheap text rules first and geometry last
 * and returning at the first failure. The helpers are pure predicates, and the order of the tests
 * fixes which sentence a caller sees when several rules are broken.
 */
#include "protocol/workspace/annotation_check.h"

#include <cmath>
#include <cstddef>
#include <string_view>

#include "protocol/text/utf8.h"
#include "protocol/workspace/limits.h"

namespace lumivane::workspace {

namespace {

constexpr FieldLimit kId = limit_of("Annotation", "id");
constexpr FieldLimit kLabel = limit_of("Annotation", "label");

std::unexpected<std::string> fail(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_colour(std::string_view colour) {
  if (colour.size() != 7 || colour[0] != '#') return false;
  for (char c : colour.substr(1)) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// Takes the count alone, so coordinates are not judged here: three points fit Angle and fail
// Length.
bool point_count_fits(AnnotationTool tool, std::size_t points) {
  switch (tool) {
    case AnnotationTool::Length:
    case AnnotationTool::ArrowAnnotate:
      return points == 2;
    case AnnotationTool::Angle:
      return points == 3;
    case AnnotationTool::EllipticalROI:
      return points == 4;
    case AnnotationTool::Probe:
      return points == 1;
    case AnnotationTool::Label:
    case AnnotationTool::NumberedPoint:
      return points == 1 || points == 2;
  }
  // Reached only by a value outside the enumerators. With no `default` case, a compiler can warn
  // when a new tool has no count.
  return false;
}

bool is_finite(const Point3& point) {
  return std::isfinite(point[0]) && std::isfinite(point[1]) && std::isfinite(point[2]);
}

}  // namespace

std::expected<void, std::string> validate_annotation(const Annotation& annotation) {
  if (annotation.id.size() < kId.min || annotation.id.size() > kId.max) {
    return fail("Annotation id is missing or too long.");
  }
  // Counted in characters, unlike the id's bytes: 500 two-byte letters are 1,000 bytes and still
  // pass. Only the maximum is tested, so an empty label passes.
  if (text::character_count(annotation.label) > kLabel.max) {
    return fail("Annotation label is too long.");
  }
  if (!is_colour(annotation.color)) return fail("Annotation colour must be #rrggbb.");
  if (!point_count_fits(annotation.tool, annotation.points.size())) {
    return fail("Annotation geometry does not match its tool.");
  }
  // The list is never empty here, because every tool takes at least one point.
  for (const Point3& point : annotation.points) {
    if (!is_finite(point)) return fail("Annotation geometry is not finite.");
  }
  if (!is_finite(annotation.normal)) return fail("Annotation geometry is not finite.");
  return {};
}

}  // namespace lumivane::workspace
