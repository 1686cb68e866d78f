#pragma once

// A text note on one frame of an image, or on one annotation on it.

#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/workspace/forms.h"
#include "protocol/workspace/view.h"

namespace lumivane::workspace {

struct ImageNote {
  std::string id;
  ImageReference target;
  std::optional<std::string> annotationId;  // none for a note on the frame itself
  std::string text;
  std::string updatedAt;
  friend bool operator==(const ImageNote&, const ImageNote&) = default;
};

// `annotationId` is left out when absent, never written as null.
void serialize_image_note(const ImageNote& note, json::Writer& w);

json::Result<ImageNote> read_image_note_json(json::TextReader& r);
// A JSON array of notes; the first that fails fails the list.
json::Result<std::vector<ImageNote>> read_image_note_list_json(json::TextReader& r);

json::Result<ImageNote> image_note_from_value(const json::Value& v);
json::Result<std::vector<ImageNote>> read_image_note_list_value(const json::Value& v);
// Stored bodies in stored order: those that read, in order; never fails.
std::vector<ImageNote> read_image_note_rows(std::span<const json::Value> rows);

// Refuses what would not read back.
json::Result<json::Value> image_note_to_json(const ImageNote& note);

}  // namespace lumivane::workspace

namespace lumivane::json {

template <>
struct Record<workspace::ImageNote> {
  using R = workspace::ImageNote;
  static constexpr std::string_view name = "ImageNote";
  static constexpr auto fields =
      std::tuple{field("id", &R::id), field("target", &R::target),
                 optional("annotationId", &R::annotationId, omit_when_absent, may_end),
                 field("text", &R::text), field("updatedAt", &R::updatedAt)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::ImageNote);
