/*
 * Checks how the items of a model reply are cleaned or dropped before they are sent back as input,
 * and how the function calls among them are picked out.
 */
#include "core/assistant/veltra_loop.h"

#include <gtest/gtest.h>

#include "protocol/json/json.h"
#include "tests/support/json_text.h"

namespace lumivane::core::assistant {
namespace {

using lumivane::testing::parsed;

TEST(VeltraLoop, ReplyItemsGoBackWithoutWhatOnlyTheProviderReads) {
  // created_by goes at the top and inside output, as do parsed and parsed_arguments. Role and
  // status decide some items: additional_tools stays for the developer role, a failed
  // computer_call_output is dropped, and custom_tool_call_output loses a completed status but is
  // dropped whole when in progress. A bare string passes unchanged.
  const struct {
    std::string item;
    std::string kept;  // empty: dropped
  } cases[] = {
      {R"({"type":"message","created_by":"x","content":[{"type":"output_text","text":"a","parsed":{}}]})",
       R"({"type":"message","content":[{"type":"output_text","text":"a"}]})"},
      {R"({"type":"function_call","call_id":"c","parsed_arguments":{},"arguments":"{}"})",
       R"({"type":"function_call","call_id":"c","arguments":"{}"})"},
      {R"({"type":"additional_tools","role":"developer"})",
       R"({"type":"additional_tools","role":"developer"})"},
      {R"({"type":"additional_tools","role":"user"})", ""},
      {R"({"type":"shell_call_output","output":[{"created_by":"x","text":"t"}]})",
       R"({"type":"shell_call_output","output":[{"text":"t"}]})"},
      {R"({"type":"computer_call_output","status":"failed"})", ""},
      {R"({"type":"computer_call_output","status":"completed"})",
       R"({"type":"computer_call_output","status":"completed"})"},
      {R"({"type":"custom_tool_call_output","status":"completed","output":"o"})",
       R"({"type":"custom_tool_call_output","output":"o"})"},
      {R"({"type":"custom_tool_call_output","output":"o"})",
       R"({"type":"custom_tool_call_output","output":"o"})"},
      {R"({"type":"custom_tool_call_output","status":"in_progress"})", ""},
      {R"({"type":"reasoning","encrypted_content":"e"})",
       R"({"type":"reasoning","encrypted_content":"e"})"},
      {R"("text")", R"("text")"},
  };
  for (const auto& c : cases) {
    const json::Array prepared = prepare_reply_items_for_input({parsed(c.item)});
    // A dropped item leaves the array empty, which is read here as the empty text that marks such
    // cases.
    EXPECT_EQ(prepared.empty() ? "" : json::to_json(prepared[0]), c.kept) << c.item;
  }
  const json::Array output = {parsed(R"({"type":"function_call","call_id":"a"})"),
                              parsed(R"({"type":"custom_tool_call","call_id":"b"})"),
                              parsed(R"({"type":"function_call","call_id":"c"})")};
  const auto calls = collect_function_calls(output);
  ASSERT_EQ(calls.size(), 2u);
  // The calls are pointers into `output`, in its order, so the array must outlive them and not be
  // changed meanwhile. The custom tool call between them is passed over.
  EXPECT_EQ(calls[0], &output[0]);
  EXPECT_EQ(calls[1], &output[2]);
}

}  // namespace
}  // namespace lumivane::core::assistant
