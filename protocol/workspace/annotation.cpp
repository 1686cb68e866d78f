/*
 * Gives the annotation types one ordinary function for each JSON direction, so that callers need
 * not name the JSON templates. Every function is a single call that fixes the type and passes its
 * argument on, and none keeps state. Which members are read or written, and under which names, is
 * set by the `Record` and `EnumNames` tables in the header.
 */
#include "protocol/workspace/annotation.h"

namespace lumivane::workspace {

void serialize_annotation(const Annotation& annotation, json::Writer& w) {
  json::write(w, annotation);
}
void serialize_annotation_tool(AnnotationTool tool, json::Writer& w) {
  json::write(w, tool);
}
void serialize_text_box(const TextBox& box, json::Writer& w) {
  json::write(w, box);
}

json::Result<Annotation> read_annotation_json(json::TextReader& r) {
  return read_json<Annotation>(r);
}
json::Result<AnnotationTool> read_annotation_tool_json(json::TextReader& r) {
  return read_json<AnnotationTool>(r);
}
json::Result<std::vector<Point3>> read_points_json(json::TextReader& r) {
  return read_json<std::vector<Point3>>(r);
}
json::Result<std::optional<Point3>> read_optional_point_json(json::TextReader& r) {
  return read_json<std::optional<Point3>>(r);
}
json::Result<std::optional<TextBox>> read_optional_text_box_json(json::TextReader& r) {
  return read_json<std::optional<TextBox>>(r);
}
json::Result<std::vector<Annotation>> read_annotation_list_json(json::TextReader& r) {
  return read_json<std::vector<Annotation>>(r);
}

json::Result<Annotation> annotation_from_value(const json::Value& v) {
  return json::from_value<Annotation>(v);
}
json::Result<AnnotationTool> annotation_tool_from_value(const json::Value& v) {
  return json::from_value<AnnotationTool>(v);
}
json::Result<std::vector<Point3>> read_points_value(const json::Value& v) {
  return json::from_value<std::vector<Point3>>(v);
}
json::Result<TextBox> text_box_from_value(const json::Value& v) {
  return json::from_value<TextBox>(v);
}
json::Result<std::vector<Annotation>> read_annotation_list_value(const json::Value& v) {
  return json::from_value<std::vector<Annotation>>(v);
}
// A row that does not read is dropped, whereas in `read_annotation_list_value` it fails the list.
// Positions can therefore shift: if the second of three rows is unreadable, the third row's
// annotation lands at index 1.
std::vector<Annotation> read_annotation_rows(std::span<const json::Value> rows) {
  return json::read_rows<Annotation>(rows);
}

json::Result<json::Value> annotation_to_json(const Annotation& annotation) {
  return json::to_value(annotation);
}
json::Result<json::Value> text_box_to_json(const TextBox& box) {
  return json::to_value(box);
}

}  // namespace lumivane::workspace

// The header's `LUMIVANE_JSON_EXTERN_RECORD` lines name these same two types, so both lists must
// change together.
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::TextBox);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::Annotation);
