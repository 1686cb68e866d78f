/*
 * Checks the exact JSON text written for a ResponsesRequest, first with its fields filled and then
 * with only the model set. The text is compared as it stands, because comparing parsed values
 * could hide a change of key order.
 */
#include "core/ai/responses_request.h"

#include <gtest/gtest.h>

#include "json_text.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {
namespace {

using testing::J;

// The providers' translations and their golden bodies read the keys in this one order,
// whichever fields a kind of request fills.
TEST(WriteResponsesRequest, WritesEveryFieldInTheOneOrder) {
  // The fields are set in the reverse of the expected order, stream first and model last, so the
  // order written cannot come from the order of assignment.
  ResponsesRequest request;
  request.stream = true;
  request.include = {"reasoning.encrypted_content"};
  // A false that was set is written out, unlike a field left unset.
  request.store = false;
  request.max_output_tokens = 5000;
  request.reasoning = ResponsesReasoning{"medium"};
  request.text = J(R"({"format":{"type":"json_schema"}})");
  request.parallel_tool_calls = false;
  request.tools = json::Array{J(R"({"type":"function","name":"zoom"})")};
  request.input = json::Array{J(R"({"role":"user","content":"Hi"})")};
  request.instructions = "Be brief.";
  request.model = "m";
  EXPECT_EQ(json::to_json(write_responses_request(request)),
            R"({"model":"m","instructions":"Be brief.","input":[{"role":"user","content":"Hi"}],)"
            R"("tools":[{"type":"function","name":"zoom"}],"parallel_tool_calls":false,)"
            R"("text":{"format":{"type":"json_schema"}},"reasoning":{"effort":"medium"},)"
            R"("max_output_tokens":5000,"store":false,"include":["reasoning.encrypted_content"],)"
            R"("stream":true})");
}

TEST(WriteResponsesRequest, LeavesOutWhatARequestDoesNotSet) {
  ResponsesRequest request;
  request.model = "m";
  // "input" is written even when empty, as [], while the other unset fields vanish.
  EXPECT_EQ(json::to_json(write_responses_request(request)), R"({"model":"m","input":[]})");
}

}  // namespace
}  // namespace lumivane::core::ai
