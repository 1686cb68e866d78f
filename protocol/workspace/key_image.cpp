/*
 * Binds KeyImage's named operations to the generic JSON code, for text and for parsed values. The
 * nested view is read and written as part of the item, so a view that fails to read fails its key
 * image.
 */
#include "protocol/workspace/key_image.h"

namespace lumivane::workspace {

void serialize_key_image(const KeyImage& key_image, json::Writer& w) {
  json::write(w, key_image);
}

json::Result<KeyImage> read_key_image_json(json::TextReader& r) {
  return read_json<KeyImage>(r);
}
json::Result<std::vector<KeyImage>> read_key_image_list_json(json::TextReader& r) {
  return read_json<std::vector<KeyImage>>(r);
}

json::Result<KeyImage> key_image_from_value(const json::Value& v) {
  return json::from_value<KeyImage>(v);
}
json::Result<std::vector<KeyImage>> read_key_image_list_value(const json::Value& v) {
  return json::from_value<std::vector<KeyImage>>(v);
}
// Drops the rows that fail, where read_key_image_list_value would give up the whole list.
std::vector<KeyImage> read_key_image_rows(std::span<const json::Value> rows) {
  return json::read_rows<KeyImage>(rows);
}

// Can return an error, unlike serialize_key_image, which writes what it is given.
json::Result<json::Value> key_image_to_json(const KeyImage& key_image) {
  return json::to_value(key_image);
}

}  // namespace lumivane::workspace

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::KeyImage);
