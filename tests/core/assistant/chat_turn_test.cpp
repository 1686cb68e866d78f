/*
 * Follows one chat turn through its helpers: the user's message is validated and trimmed, images
 * in older items are swapped for text, the history is cut to a budget, and the finished exchange
 * is appended to the conversation. Lengths are counted in UTF-16 units, which for the plain ASCII
 * histories used here equal bytes.
 */
#include "core/assistant/chat_turn.h"

#include <gtest/gtest.h>

#include "protocol/json/json.h"
#include "tests/support/json_text.h"

namespace lumivane::core::assistant {
namespace {

using lumivane::testing::parsed;

const std::string kAstral = "\xF0\x9F\x98\x80";  // two UTF-16 units

std::string repeated(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The limit is 8000 units after trimming. In the first row 3999 pairs give 7998 units and "ab" two
// more, while the space, tab and line break around them are not counted. The second row has three
// letters and so 8001. An ideographic space is trimmed too, which leaves that message empty and
// refused.
TEST(ChatTurn, RequestsAreCheckedByUnitsAndImageForm) {
  const std::string png = "data:image/png;base64,";
  const struct {
    std::string message;
    std::optional<std::string> image;
    bool valid;
  } cases[] = {
      {" \t" + repeated(kAstral, 3999) + "ab\n", std::nullopt, true},  // 8000 units
      {repeated(kAstral, 3999) + "abc", std::nullopt, false},          // 8001
      {" \u3000 ", std::nullopt, false},
      {"hi", png + "iVBORw0KGgo=", true},
      {"hi", png, false},
      {"hi", "data:image/jpeg;base64,/9j/4AAQ", false},
      {"hi", png + "iVBOR\nw0KGgo=", false},
  };
  for (const auto& c : cases) {
    auto checked = validate_chat_request({c.message, c.image, std::nullopt});
    EXPECT_EQ(checked.has_value(), c.valid) << c.message.size() << " " << c.image.value_or("");
    if (!checked) {
      EXPECT_EQ(checked.error().message, kInvalidRequestText);
    }
  }
  // On success the checked value is the trimmed message, ready to use.
  EXPECT_EQ(*validate_chat_request({"  look  ", std::nullopt, std::nullopt}), "look");
}

TEST(ChatTurn, OldImagesBecomeAPlaceholder) {
  // Only the arrays under "output" and "content" are rewritten. The image under "other" must stay,
  // as must the text part and the order of the members.
  const json::Value item = parsed(
      R"({"type":"function_call_output","call_id":"c","output":[{"type":"input_text","text":"t"},)"
      R"({"type":"input_image","image_url":"data:image/png;base64,AA","detail":"high"}],)"
      R"("content":[{"type":"input_image"}],"other":[{"type":"input_image"}]})");
  // The placeholder text is pasted in unescaped, so this comparison holds only while it has no
  // character that JSON must escape.
  const std::string placeholder =
      R"({"type":"input_text","text":")" + std::string(kOldImageText) + "\"}";
  EXPECT_EQ(
      json::to_json(strip_old_images(item)),
      R"({"type":"function_call_output","call_id":"c","output":[{"type":"input_text","text":"t"},)" +
          placeholder + R"(],"content":[)" + placeholder +
          R"(],"other":[{"type":"input_image"}]})");
}

TEST(ChatTurn, TheOnDeviceHistoryLosesItsOldestExchangesFirst) {
  const json::Array items = {
      parsed(R"({"role":"user","content":"one"})"),
      parsed(R"({"role":"assistant","content":"1"})"),
      parsed(R"({"type":"function_call_output","call_id":"c","output":"x"})"),
      parsed(R"({"role":"user","content":"two"})"),
      parsed(R"({"role":"assistant","content":"2"})"),
  };
  // The budget covers the whole written array with its brackets and commas. It is inclusive:
  // exactly this size keeps every item, and one unit less drops the first exchange together with
  // its tool output.
  const std::string all = json::to_json(json::Value(items));
  EXPECT_EQ(fit_conversation_to_budget(items, all.size()), items);
  // One unit short: cut just before the next user message.
  EXPECT_EQ(json::to_json(json::Value(fit_conversation_to_budget(items, all.size() - 1))),
            R"([{"role":"user","content":"two"},{"role":"assistant","content":"2"}])");
  // Even the last user message does not fit.
  EXPECT_TRUE(fit_conversation_to_budget(items, 20).empty());
  // A lone message over the budget is dropped as well, so callers must cope with an empty history.
  EXPECT_TRUE(
      fit_conversation_to_budget({parsed(R"({"role":"user","content":"long"})")}, 5).empty());
  EXPECT_EQ(conversation_units(items), all.size());
}

TEST(ChatTurn, ARecordedExchangeReplacesTheLastOperation) {
  Conversation conversation;
  // Set beforehand so that the last check sees it cleared; an empty one would pass without any
  // work being done.
  conversation.last_repeatable_operation = NavigatorOperation{"nav_1", "transform_viewer", {}};
  record_chat_message(conversation, "next image", "Done.", std::nullopt);
  EXPECT_EQ(json::to_json(json::Value(conversation.items)),
            R"([{"role":"user","content":"next image"},{"role":"assistant","content":"Done."}])");
  EXPECT_EQ(conversation.exchanges, 1u);
  EXPECT_FALSE(conversation.last_repeatable_operation);
}

}  // namespace
}  // namespace lumivane::core::assistant
