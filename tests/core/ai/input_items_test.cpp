/*
 * Checks how the "input" of a request is read into typed items and content parts. Each table case
 * is wrapped in a request, split by request_input_items(), read by read_input_item() and flattened
 * by describe() into one line, so that whole results compare as lists of strings. Content parts
 * are also read directly, for the shapes that a function call's output can take.
 */
#include "core/ai/input_items.h"

#include <gtest/gtest.h>

#include "json_text.h"

namespace lumivane::core::ai {
namespace {

using testing::C;
using testing::J;

// One line per item: "message ROLE: text:T image:U ...", "call ID NAME ARGS",
// "output ID VALUE", "reasoning", "other".
std::string describe(const InputItem& item) {
  // std::visit needs a call for each alternative of the variant, so a new kind of item needs an
  // overload here.
  struct {
    std::string operator()(const InputMessage& m) const {
      std::string out = "message " + m.role + ":";
      for (const ContentPart& p : m.parts)
        out += (p.kind == ContentPart::Kind::text ? " text:" : " image:") + p.text;
      return out;
    }
    std::string operator()(const InputFunctionCall& c) const {
      // An id or argument text that is missing or not a string reads as empty, which shows as two
      // spaces in "call  pan" and a trailing space in "call c1 zoom ".
      return "call " + c.call_id + " " + c.name + " " + c.arguments;
    }
    std::string operator()(const InputFunctionCallOutput& o) const {
      // A missing output prints as null, the same as an explicit null would.
      return "output " + o.call_id + " " + C(o.output);
    }
    std::string operator()(const InputReasoning&) const { return "reasoning"; }
    std::string operator()(const InputOther&) const { return "other"; }
  } visit;
  return std::visit(visit, item);
}

std::vector<std::string> read_all(const json::Value& request) {
  std::vector<std::string> out;
  for (const json::Value& item : request_input_items(request.as_object().find("input")))
    out.push_back(describe(read_input_item(item)));
  return out;
}

// A string "type" decides alone, and its case matters: "Message" gives "other" despite a valid
// role. The role counts when there is no such type, so {"type": 5, "role": "user"} is still a
// message. A message without a readable role is "other".
TEST(InputItems, ReadsEachItemByTypeThenByRole) {
  const struct {
    // JSON text for the "input" value. A string, even an empty one, is one user message; a lone
    // object, null or number yields no items.
    const char* input;
    // In the long content case, five of ten parts survive: the texts "a" and "b", the refusal's
    // text, and two images, whose address may be a string or an object with "url". The file, the
    // image without "url", the numeric text, the untyped part and the loose string are dropped.
    std::vector<std::string> items;
  } cases[] = {
      {R"("")", {"message user: text:"}},
      {R"("Hello")", {"message user: text:Hello"}},
      {R"({"role": "user", "content": "Hi"})", {}},
      {"null", {}},
      {"3", {}},
      {R"([{"role": "assistant", "content": "Hi"}])", {"message assistant: text:Hi"}},
      {R"([{"type": "message"}, {"type": "Message", "role": "user", "content": "x"},
           {"role": 3, "content": "x"}, "text", {"type": 5, "role": "user"}])",
       {"other", "other", "other", "other", "message user:"}},
      {R"([{"type": "function_call", "call_id": "c1", "name": "zoom"},
           {"type": "function_call", "call_id": 7, "name": "pan", "arguments": "{\"x\":1}"}])",
       {"call c1 zoom ", "call  pan {\"x\":1}"}},
      {R"([{"type": "function_call_output", "call_id": "c1"},
           {"type": "function_call_output", "call_id": "c2", "output": [1]}])",
       {"output c1 null", "output c2 [1]"}},
      {R"([{"type": "reasoning", "id": "r"}, {"type": "file_search_call"}])",
       {"reasoning", "other"}},
      {R"([{"role": "user", "content": [
            {"type": "input_text", "text": "a"}, {"type": "input_file", "file_id": "f"},
            {"type": "input_image", "image_url": {"url": "data:image/png;base64,AA"}, "detail": "low"},
            {"type": "input_image", "image_url": "https://x/y.png"},
            {"type": "input_image", "image_url": {"href": "z"}},
            {"type": "output_text", "text": 5}, {"type": "text", "text": "b"},
            {"type": "refusal", "refusal": "no"}, {"text": "untyped"}, "loose"]}])",
       {"message user: text:a image:data:image/png;base64,AA image:https://x/y.png text:b "
        "text:no"}},
  };
  for (const auto& c : cases) {
    const json::Value request = J(std::string(R"({"input": )") + c.input + "}");
    EXPECT_EQ(read_all(request), c.items) << c.input;
  }
}

TEST(InputItems, AFunctionCallOutputReadsAsContentParts) {
  // A null pointer stands for an absent value and gives no parts.
  EXPECT_EQ(read_content_parts(nullptr).size(), 0u);
  const json::Value object = J(R"({"text": "x"})");
  // A single object is not taken as a list of one.
  EXPECT_EQ(read_content_parts(&object).size(), 0u);
  const json::Value parts = J(R"([{"type": "input_text", "text": "t"},
                                  {"type": "input_image", "image_url": "data:image/png;base64,AA"}])");
  EXPECT_EQ(read_content_parts(&parts),
            (std::vector<ContentPart>{ContentPart::text_part("t"),
                                      ContentPart::image_part("data:image/png;base64,AA")}));
}

}  // namespace
}  // namespace lumivane::core::ai
