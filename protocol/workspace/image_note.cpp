/*
 * Binds ImageNote's named operations to the generic JSON code, which works from the field table in
 * the header. Notes come in as text or as parsed values, and go out the same two ways.
 */
#include "protocol/workspace/image_note.h"

namespace lumivane::workspace {

void serialize_image_note(const ImageNote& note, json::Writer& w) {
  json::write(w, note);
}

json::Result<ImageNote> read_image_note_json(json::TextReader& r) {
  return read_json<ImageNote>(r);
}
json::Result<std::vector<ImageNote>> read_image_note_list_json(json::TextReader& r) {
  return read_json<std::vector<ImageNote>>(r);
}

json::Result<ImageNote> image_note_from_value(const json::Value& v) {
  return json::from_value<ImageNote>(v);
}
json::Result<std::vector<ImageNote>> read_image_note_list_value(const json::Value& v) {
  return json::from_value<std::vector<ImageNote>>(v);
}
// Returns no Result: a row that fails is dropped, so positions here need not match those in
// `rows`.
std::vector<ImageNote> read_image_note_rows(std::span<const json::Value> rows) {
  return json::read_rows<ImageNote>(rows);
}

// Use this or json::check before storing a note made in code, as serialize_image_note cannot
// refuse one.
json::Result<json::Value> image_note_to_json(const ImageNote& note) {
  return json::to_value(note);
}

}  // namespace lumivane::workspace

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::ImageNote);
