/*
 * Checks how a list of output parts is folded into one whole Responses reply. Neighbouring texts
 * share a message, and a part of another sort closes it. The incomplete reason and the token
 * counts fill the fields around the output.
 */
#include "core/ai/reply_assembly.h"

#include <gtest/gtest.h>

#include "json_text.h"

namespace lumivane::core::ai {
namespace {

using testing::C;
using testing::CJ;
using testing::J;

TEST(AssembleResponsesReply, GroupsTextsIntoMessagesBetweenOtherItems) {
  // The empty text between "Hel" and "lo" gives no content part, and the one at the end adds
  // nothing.
  std::vector<OutputPart> parts{OutputText{"Hel"},
                                OutputText{""},
                                OutputText{"lo"},
                                OutputFunctionCall{"c1", "zoom", R"({"f":2})"},
                                OutputItem{J(R"({"type": "reasoning", "summary": []})")},
                                OutputText{"after"},
                                OutputText{""}};
  // The total is 10 + 5 = 15; the 4 cached tokens are not added again.
  const ReplyUsage usage{10, 4, 5};
  // The first message takes the reply's id "r1" and the second "r1_1", so the two stay distinct.
  EXPECT_EQ(C(assemble_responses_reply("r1", "m", std::move(parts), std::nullopt, usage)), CJ(R"({
    "id": "r1", "object": "response", "model": "m", "status": "completed",
    "output": [
      {"type": "message", "id": "r1", "role": "assistant", "status": "completed",
       "content": [{"type": "output_text", "text": "Hel", "annotations": []},
                   {"type": "output_text", "text": "lo", "annotations": []}]},
      {"type": "function_call", "id": "fc_c1", "call_id": "c1", "name": "zoom",
       "arguments": "{\"f\":2}", "status": "completed"},
      {"type": "reasoning", "summary": []},
      {"type": "message", "id": "r1_1", "role": "assistant", "status": "completed",
       "content": [{"type": "output_text", "text": "after", "annotations": []}]}],
    "usage": {"input_tokens": 10, "input_tokens_details": {"cached_tokens": 4},
              "output_tokens": 5, "total_tokens": 15}})"));
}

TEST(AssembleResponsesReply, MarksAnIncompleteAnswerAndHasNullUsageWithoutCounts) {
  // An empty text alone makes no message, so the output is an empty array.
  EXPECT_EQ(
      C(assemble_responses_reply("x", "", {OutputText{""}}, "max_output_tokens", std::nullopt)),
      CJ(R"({"id": "x", "object": "response", "model": "", "status": "incomplete",
                   "output": [], "usage": null,
                   "incomplete_details": {"reason": "max_output_tokens"}})"));
}

}  // namespace
}  // namespace lumivane::core::ai
