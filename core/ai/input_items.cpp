/*
 * Turns a request's `input` into typed items for the translations to other providers. `InputItems`
 * presents the raw elements as a span, `read_input_item` sorts one element into the variant by its
 * `type`, and `read_content_parts` flattens content into text and image parts. Lookups go through
 * helpers that answer null for a missing member or a wrong kind, so unusable data becomes an empty
 * text, `InputOther` or no part.
 */
#include "core/ai/input_items.h"

#include "core/ai/json_access.h"

namespace lumivane::core::ai {
namespace {

std::string text_or_empty(const json::Value& item, std::string_view key) {
  const std::string* s = string_member(item, key);
  return s ? *s : std::string();
}

InputItem read_message(const json::Value& item) {
  const std::string* role = string_member(item, "role");
  // A message needs a role; this also catches untyped objects that are not messages at all.
  if (role == nullptr) return InputOther{};
  return InputMessage{*role, read_content_parts(member(item, "content"))};
}

}  // namespace

InputItems::InputItems(const json::Value* input) {
  if (const std::string* text = as_string(input)) {
    single_ = ObjectBuilder().set("role", "user").set("content", *text).take();
    // The span points at this object's own `single_`, so a copy would still view the original's
    // message; hence the deleted copy operations.
    items_ = std::span<const json::Value>(&single_, 1);
  } else if (const json::Array* items = as_array(input)) {
    items_ = *items;
  }
}

InputItem read_input_item(const json::Value& item) {
  if (item.kind() != json::Value::Kind::object) return InputOther{};
  const std::string* type = string_member(item, "type");
  // A missing `type` counts as a message: {"role":"user","content":"hi"} becomes an `InputMessage`
  // with one text part.
  if (type == nullptr || *type == "message") return read_message(item);
  if (*type == "function_call") {
    return InputFunctionCall{text_or_empty(item, "call_id"), text_or_empty(item, "name"),
                             text_or_empty(item, "arguments")};
  }
  if (*type == "function_call_output") {
    const json::Value* output = member(item, "output");
    return InputFunctionCallOutput{text_or_empty(item, "call_id"),
                                   output ? *output : json::Value()};
  }
  if (*type == "reasoning") return InputReasoning{&item};
  return InputOther{};
}

std::vector<ContentPart> read_content_parts(const json::Value* content) {
  std::vector<ContentPart> parts;
  // An empty text still gives one part, whereas null content gives none.
  if (const std::string* text = as_string(content)) {
    parts.push_back(ContentPart::text_part(*text));
    return parts;
  }
  const json::Array* elements = as_array(content);
  if (elements == nullptr) return parts;
  for (const json::Value& e : *elements) {
    const std::string* type = string_member(e, "type");
    if (type == nullptr) continue;
    if (*type == "text" || *type == "input_text" || *type == "output_text") {
      if (const std::string* text = string_member(e, "text"))
        parts.push_back(ContentPart::text_part(*text));
    } else if (*type == "refusal") {
      if (const std::string* text = string_member(e, "refusal"))
        parts.push_back(ContentPart::text_part(*text));
    } else if (*type == "input_image") {
      // `image_url` may be the URL itself or an object holding it under `url`. The second lookup
      // passes null through, so an element with neither form adds no part.
      const json::Value* image = member(e, "image_url");
      const std::string* url = as_string(image);
      if (url == nullptr) url = as_string(member(image, "url"));
      if (url) parts.push_back(ContentPart::image_part(*url));
    }
  }
  return parts;
}

}  // namespace lumivane::core::ai
