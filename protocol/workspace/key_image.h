#pragma once

// An image that the user or the scan review marked as a key image, kept as the view
// that shows it. Ids and times are texts chosen by whoever makes the item, carried as
// they are.

#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/workspace/forms.h"
#include "protocol/workspace/view.h"

namespace lumivane::workspace {

struct KeyImage {
  std::string id;
  std::string name;  // as shown to the user
  SavedView view;
  std::string createdAt;
  friend bool operator==(const KeyImage&, const KeyImage&) = default;
};

void serialize_key_image(const KeyImage& key_image, json::Writer& w);

json::Result<KeyImage> read_key_image_json(json::TextReader& r);
// A JSON array of key images; the first that fails fails the list.
json::Result<std::vector<KeyImage>> read_key_image_list_json(json::TextReader& r);

json::Result<KeyImage> key_image_from_value(const json::Value& v);
json::Result<std::vector<KeyImage>> read_key_image_list_value(const json::Value& v);
// Stored bodies in stored order: those that read, in order; never fails.
std::vector<KeyImage> read_key_image_rows(std::span<const json::Value> rows);

// Refuses what would not read back.
json::Result<json::Value> key_image_to_json(const KeyImage& key_image);

}  // namespace lumivane::workspace

namespace lumivane::json {

template <>
struct Record<workspace::KeyImage> {
  using R = workspace::KeyImage;
  static constexpr std::string_view name = "KeyImage";
  static constexpr auto fields =
      std::tuple{field("id", &R::id), field("name", &R::name), field("view", &R::view),
                 field("createdAt", &R::createdAt)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::KeyImage);
