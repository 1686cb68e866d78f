/*
 * Covers the way back from a chat completion to a reply: the whole object built by
 * read_chat_completion, then the smaller decisions about finish reasons, error bodies and tool
 * arguments. Each test is a table of independent rows. The gemini flag picks the dialect, which
 * decides whether signatures are read and which finish reasons are known. Results of the smaller
 * functions show up again in the reply rows, as incomplete_details or "{}" arguments, so a changed
 * rule can touch more than one table.
 */
#include "core/ai/chat_completions/reply.h"

#include <gtest/gtest.h>

#include "json_text.h"

namespace lumivane::core::ai {
namespace {

using testing::C;
using testing::CJ;
using testing::J;

TEST(ReadChatCompletion, BuildsTheReplyFromTheFirstChoice) {
  // The total is added up again rather than copied: 10 and 5 give 15 although the completion
  // claims 99. Counts of -1 or 1.5 become 0, whereas a completion without usage keeps null.
  const struct {
    // A missing id falls back to "chatcmpl", but an empty one stays empty and is reused as the
    // message's id. Content that is null or empty produces no message item.
    const char* completion;
    // When set, a signature turns into a reasoning item. The message's own takes "rs_" plus the
    // completion id ("rs_g"); a call's takes the call id ("t1"), and a later request finds the
    // signature for that call by this id.
    bool gemini;
    // An incomplete status does not discard the output: the SAFETY row still lists its reasoning
    // items and its call.
    const char* reply;
  } cases[] = {
      {R"({})", false,
       R"({"id": "chatcmpl", "object": "response", "model": "", "status": "completed",
           "output": [], "usage": null})"},
      {R"({"id": "c", "model": "m", "usage": {"prompt_tokens": 10, "completion_tokens": 5,
            "total_tokens": 99, "prompt_tokens_details": {"cached_tokens": 3}}})",
       false,
       R"({"id": "c", "object": "response", "model": "m", "status": "completed", "output": [],
           "usage": {"input_tokens": 10, "input_tokens_details": {"cached_tokens": 3},
                     "output_tokens": 5, "total_tokens": 15}})"},
      // Texts from an array of parts; refusals are not read; tools get ids by position.
      {R"({"id": "", "choices": [{"message": {"content": [{"text": "Hel"}, {"type": "x", "text": "lo"},
                                                           {"text": 3}],
                                              "tool_calls": [
          {"function": {"name": "a", "arguments": {"k": [1, 2]}}},
          {"id": "", "function": {"arguments": "   "}}]}, "finish_reason": "Length"}],
          "usage": {"prompt_tokens": -1, "completion_tokens": 1.5}})",
       false,
       R"({"id": "", "object": "response", "model": "", "status": "completed", "output": [
          {"type": "message", "id": "", "role": "assistant", "status": "completed",
           "content": [{"type": "output_text", "text": "Hello", "annotations": []}]},
          {"type": "function_call", "id": "fc_call_0", "call_id": "call_0", "name": "a",
           "arguments": "{\"k\":[1,2]}", "status": "completed"},
          {"type": "function_call", "id": "fc_call_1", "call_id": "call_1", "name": "",
           "arguments": "{}", "status": "completed"}],
          "usage": {"input_tokens": 0, "input_tokens_details": {"cached_tokens": 0},
                    "output_tokens": 0, "total_tokens": 0}})"},
      {R"({"id": "c", "choices": [{"message": {"content": null, "refusal": "no"},
                                   "finish_reason": "length"}]})",
       false,
       R"({"id": "c", "object": "response", "model": "", "status": "incomplete", "output": [],
           "usage": null, "incomplete_details": {"reason": "max_output_tokens"}})"},
      // Gemini: the message's signature, then each call's own, before the call.
      {R"({"id": "g", "choices": [{"message": {"content": "",
            "extra_content": {"google": {"thought_signature": "S0"}},
            "tool_calls": [{"id": "t1", "function": {"name": "zoom", "arguments": "{}"},
                            "extra_content": {"google": {"thought_signature": "S1"}}}]},
            "finish_reason": "SAFETY"}]})",
       true,
       R"({"id": "g", "object": "response", "model": "", "status": "incomplete", "output": [
          {"type": "reasoning", "id": "rs_g", "summary": [], "encrypted_content": "S0",
           "format": "google-gemini-v1"},
          {"type": "reasoning", "id": "t1", "summary": [], "encrypted_content": "S1",
           "format": "google-gemini-v1"},
          {"type": "function_call", "id": "fc_t1", "call_id": "t1", "name": "zoom",
           "arguments": "{}", "status": "completed"}],
          "usage": null, "incomplete_details": {"reason": "content_filter"}})"},
      // Without the dialect the signatures are not read.
      {R"({"id": "g", "choices": [{"message": {"content": "Hi",
            "extra_content": {"google": {"thought_signature": "S0"}}}}]})",
       false,
       R"({"id": "g", "object": "response", "model": "", "status": "completed", "output": [
          {"type": "message", "id": "g", "role": "assistant", "status": "completed",
           "content": [{"type": "output_text", "text": "Hi", "annotations": []}]}],
          "usage": null})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(C(read_chat_completion(J(c.completion), c.gemini)), CJ(c.reply)) << c.completion;
}

TEST(MapFinishReason, FollowsTheTableOfEachDialect) {
  // Stands for the empty optional, so that a single string column can hold all three outcomes.
  const std::string none = "-";
  const struct {
    // An absent reason and an empty one differ under Gemini: nullopt is a normal end, while "" is
    // an unknown reason and fails with "()" in its text.
    std::optional<std::string> reason;
    // The plain dialect compares case exactly, so "Length" means nothing there. Gemini accepts any
    // case, as "Tool_Calls" and "spii" show, and an unknown reason is a failure that quotes it in
    // lower case: "OTHER" gives "(other)".
    bool gemini;
    std::string result;  // the incomplete reason, "-" for none, or "!" and the failure
  } cases[] = {
      {std::nullopt, false, none},
      {"stop", false, none},
      {"length", false, "max_output_tokens"},
      {"Length", false, none},
      {"content_filter", false, "content_filter"},
      {"tool_calls", false, none},
      {std::nullopt, true, none},
      {"STOP", true, none},
      {"Tool_Calls", true, none},
      {"function_call", true, none},
      {"MAX_TOKENS", true, "max_output_tokens"},
      {"length", true, "max_output_tokens"},
      {"SAFETY", true, "content_filter"},
      {"spii", true, "content_filter"},
      {"BLOCKLIST", true, "content_filter"},
      {"recitation", true, "content_filter"},
      {"IMAGE_SAFETY", true, "content_filter"},
      {"PROHIBITED_CONTENT", true, "content_filter"},
      {"content_filter", true, "content_filter"},
      {"MALFORMED_FUNCTION_CALL", true, "!Gemini produced an invalid tool call. Try again."},
      {"UNEXPECTED_TOOL_CALL", true, "!Gemini produced an invalid tool call. Try again."},
      {"OTHER", true, "!Gemini stopped without an answer (other). Try again."},
      {"", true, "!Gemini stopped without an answer (). Try again."},
  };
  for (const auto& c : cases) {
    // Two layers come back: the outer one is a failure or a success, and a success holds an
    // optional incomplete reason.
    auto r = map_finish_reason(c.reason, c.gemini);
    // The failure has to be tested first, because r-> may be used only when there is a value.
    const std::string got = !r ? "!" + r.error() : r->value_or(none);
    EXPECT_EQ(got, c.result) << c.reason.value_or("(absent)") << " gemini " << c.gemini;
  }
}

TEST(MapBodyError, TakesTheStatusFromAnErrorCodeInRange) {
  using Kind = core::FailureKind;
  // Only a numeric code in the accepted range counts as a status. The code 3, the text "404" and
  // 70000 all end with the same kind and wording as 503.
  const struct {
    // The first row wraps the error object in an array, and it is read just like the bare object.
    const char* body;
    Kind kind;
    // The provider's message follows in parentheses; without one, as in the last row, nothing is
    // appended.
    std::string text;
  } cases[] = {
      {R"([{"error": {"code": 429, "message": "busy"}}])", Kind::rate_limited,
       "The AI provider is rate limiting requests. Try again shortly. (busy)"},
      {R"({"error": {"code": 503, "message": "busy"}})", Kind::refused,
       "The AI provider is unavailable. Try again shortly. (busy)"},
      {R"({"error": {"code": 429, "message": "slow down"}})", Kind::rate_limited,
       "The AI provider is rate limiting requests. Try again shortly. (slow down)"},
      {R"({"error": {"code": 3, "message": "odd"}})", Kind::refused,
       "The AI provider is unavailable. Try again shortly. (odd)"},
      {R"({"error": {"code": "404", "message": "m"}})", Kind::refused,
       "The AI provider is unavailable. Try again shortly. (m)"},
      {R"({"error": {"code": 70000}})", Kind::refused,
       "The AI provider is unavailable. Try again shortly."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_body_error(J(c.body)), (ModelCallError{c.kind, c.text})) << c.body;
  }
}

TEST(ToolArgumentsText, KeepsTextsWholeAndWritesObjectsCompactly) {
  // Text is passed on without being parsed, so "not json" survives; only blank text is replaced.
  // Any value that is neither text nor an object becomes "{}", which leaves the call with an empty
  // set of arguments.
  const struct {
    const char* arguments;  // JSON, or null for an absent value
    const char* text;
  } cases[] = {
      {nullptr, "{}"},
      {"null", "{}"},
      {"true", "{}"},
      {"[1]", "{}"},
      {"4", "{}"},
      {R"("   ")", "{}"},
      {R"(" {\"a\": 1} ")", R"( {"a": 1} )"},
      {R"("not json")", "not json"},
      {R"({"b": [1, {"c": null}]})", R"({"b":[1,{"c":null}]})"},
  };
  for (const auto& c : cases) {
    // An absent member reaches the function as a null pointer, which is a different input from a
    // JSON null although both give "{}".
    if (c.arguments == nullptr) {
      EXPECT_EQ(tool_arguments_text(nullptr), c.text);
    } else {
      // Kept in a named variable because the function takes a pointer to the value.
      const json::Value v = J(c.arguments);
      EXPECT_EQ(tool_arguments_text(&v), c.text) << c.arguments;
    }
  }
}

}  // namespace
}  // namespace lumivane::core::ai
