#pragma once

// A mark or measurement placed on one frame of an image. The form tests structure and
// kinds only: what an annotation may hold (id and label lengths, the colour's form, the
// number of points its tool takes) is the annotation check's, applied by the scan
// review and on restore and import.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/workspace/forms.h"
#include "protocol/workspace/view.h"

namespace lumivane::workspace {

// What drew the annotation, and so how its points are read.
enum class AnnotationTool : std::uint8_t {
  Length,
  Angle,
  EllipticalROI,
  Probe,
  ArrowAnnotate,
  Label,
  NumberedPoint
};

// Where an annotation's label box sits.
struct TextBox {
  Point3 worldPosition{};
  bool hasMoved = false;
  friend bool operator==(const TextBox&, const TextBox&) = default;
};

struct Annotation {
  std::string id;
  ImageReference target;
  AnnotationTool tool = AnnotationTool::Length;
  std::string label;  // may be empty
  std::string color;
  bool visible = false;
  std::vector<Point3> points;  // in the order the tool gives them; may be empty
  Point3 normal{};             // of the image plane of the view it was drawn on
  std::optional<Point3> up;    // that view's up direction
  std::optional<TextBox> textBox;
  friend bool operator==(const Annotation&, const Annotation&) = default;
};

// ---- writers to JSON text; `up` and `textBox` are left out when absent ----
void serialize_annotation(const Annotation& annotation, json::Writer& w);
void serialize_annotation_tool(AnnotationTool tool, json::Writer& w);
void serialize_text_box(const TextBox& box, json::Writer& w);

// ---- readers from JSON text: one value at the reader's position ----
json::Result<Annotation> read_annotation_json(json::TextReader& r);
json::Result<AnnotationTool> read_annotation_tool_json(json::TextReader& r);
json::Result<std::vector<Point3>> read_points_json(json::TextReader& r);
// `null` gives none; otherwise a point of three numbers.
json::Result<std::optional<Point3>> read_optional_point_json(json::TextReader& r);
// `null` gives none; otherwise a `TextBox` in object or array form.
json::Result<std::optional<TextBox>> read_optional_text_box_json(json::TextReader& r);
// A JSON array of annotations; the first that fails fails the list.
json::Result<std::vector<Annotation>> read_annotation_list_json(json::TextReader& r);

// ---- readers from a parsed value ----
json::Result<Annotation> annotation_from_value(const json::Value& v);
json::Result<AnnotationTool> annotation_tool_from_value(const json::Value& v);
json::Result<std::vector<Point3>> read_points_value(const json::Value& v);
json::Result<TextBox> text_box_from_value(const json::Value& v);
json::Result<std::vector<Annotation>> read_annotation_list_value(const json::Value& v);
// Stored bodies in stored order: those that read, in order; never fails.
std::vector<Annotation> read_annotation_rows(std::span<const json::Value> rows);

// ---- writers to a parsed value: refuse what would not read back ----
json::Result<json::Value> annotation_to_json(const Annotation& annotation);
json::Result<json::Value> text_box_to_json(const TextBox& box);

}  // namespace lumivane::workspace

namespace lumivane::json {

template <>
struct EnumNames<workspace::AnnotationTool> {
  static constexpr std::array<std::string_view, 7> names{
      "Length", "Angle", "EllipticalROI", "Probe", "ArrowAnnotate", "Label", "NumberedPoint"};
};

template <>
struct Record<workspace::TextBox> {
  using R = workspace::TextBox;
  static constexpr std::string_view name = "TextBox";
  static constexpr auto fields =
      std::tuple{field("worldPosition", &R::worldPosition), field("hasMoved", &R::hasMoved)};
};

template <>
struct Record<workspace::Annotation> {
  using R = workspace::Annotation;
  static constexpr std::string_view name = "Annotation";
  static constexpr auto fields =
      std::tuple{field("id", &R::id),
                 field("target", &R::target),
                 field("tool", &R::tool),
                 field("label", &R::label),
                 field("color", &R::color),
                 field("visible", &R::visible),
                 field("points", &R::points),
                 field("normal", &R::normal),
                 optional("up", &R::up, omit_when_absent, may_end),
                 optional("textBox", &R::textBox, omit_when_absent, may_end)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::TextBox);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::Annotation);
