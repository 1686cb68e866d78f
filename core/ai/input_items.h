#pragma once

// The input of a Responses request as the translations to other providers read it: the
// items of the conversation, and each message's content as text and image parts. The
// readers never fail: what they cannot use is passed over.

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "protocol/json/value.h"

namespace lumivane::core::ai {

// One part of a message's content.
struct ContentPart {
  enum class Kind : std::uint8_t { text, image };
  Kind kind = Kind::text;
  std::string text;  // the text, or the image's URL exactly as the request holds it

  static ContentPart text_part(std::string text) { return {Kind::text, std::move(text)}; }
  static ContentPart image_part(std::string url) { return {Kind::image, std::move(url)}; }
  friend bool operator==(const ContentPart&, const ContentPart&) = default;
};

struct InputMessage {
  std::string role;
  std::vector<ContentPart> parts;
};
// Each text is empty when the item lacks it or holds another kind of value.
struct InputFunctionCall {
  std::string call_id;
  std::string name;
  std::string arguments;
};
struct InputFunctionCallOutput {
  std::string call_id;
  json::Value output;  // as received, null when absent
};
// The whole item, for the translation to read as it needs.
struct InputReasoning {
  const json::Value* item;  // points into the request, which must outlive it
};
struct InputOther {};

using InputItem = std::variant<InputMessage, InputFunctionCall, InputFunctionCallOutput,
                               InputReasoning, InputOther>;

// The items of a request's `input`, viewed in place: a text stands for one user message
// holding it, an array gives its elements, anything else (absent included) none. The
// input must outlive the view.
class InputItems {
 public:
  explicit InputItems(const json::Value* input);
  InputItems(const InputItems&) = delete;
  InputItems& operator=(const InputItems&) = delete;

  std::span<const json::Value> items() const { return items_; }
  const json::Value* begin() const { return items_.data(); }
  const json::Value* end() const { return items_.data() + items_.size(); }

 private:
  json::Value single_;  // the user message that a text input stands for
  std::span<const json::Value> items_;
};

inline InputItems request_input_items(const json::Value* input) {
  return InputItems(input);
}

// `item` must outlive the result (a reasoning item points into it).
InputItem read_input_item(const json::Value& item);

// A message's `content`, or a function call output's `output`: a text is one text part,
// an array gives its text, refusal and image parts, anything else none.
std::vector<ContentPart> read_content_parts(const json::Value* content);

}  // namespace lumivane::core::ai
