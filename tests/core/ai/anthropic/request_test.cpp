/*
 * Feeds requests written as JSON to build_anthropic_request and compares the body it builds,
 * either whole or by one member. The first cases follow a conversation into system and messages,
 * later ones the limits, tools, effort, output schema and tool choice. Image parts are tested one
 * step lower, on content_part_to_block. The last test joins both directions: a thinking block
 * becomes a reasoning item, goes into a request and must come out as the same block.
 */
#include "core/ai/anthropic/request.h"

#include <gtest/gtest.h>

#include "core/ai/anthropic/content_blocks.h"
#include "core/ai/anthropic/reply_blocks.h"
#include "json_text.h"

namespace lumivane::core::ai {
namespace {

using testing::C;
using testing::CJ;
using testing::J;

// Returns a member's compact text, or the bare word absent. A JSON string keeps its quotes, so a
// real value can't be mistaken for a missing member. The body must be an object.
std::string member_of(const json::Value& body, const char* key) {
  const json::Value* v = body.as_object().find(key);
  return v ? C(*v) : "absent";
}

// Neighbouring content of one role shares one message, and system texts leave the list altogether,
// which is why "one" and "two" end up in the same user message. Each tool call needs a result at
// the start of the user message after it; where the input has none, an error result with a fixed
// text is put in.
TEST(AnthropicRequest, RebuildsTheConversationWithPairedToolResults) {
  const struct {
    const char* name;
    // Call ids are rewritten: "é/1" becomes "__1", one underscore for each character and not for
    // each byte, and an empty id becomes "call". A result has to carry the same rewritten id as
    // its call. Arguments that don't parse to an object, such as "x", "7" or "[1]", become {}.
    const char* request;
    // The cache mark goes on the last system text only, so of "A" and "B" just "B" has it. Blank
    // instructions leave the member out, and an image in a system message is dropped.
    const char* system;
    // Where results are missing, the order is "ok", the error result for "__1", then the text
    // "before", although that came first in the input. c2 is already answered, so its second
    // output "again" turns into plain text, as does the output for the uncalled id zz. A reasoning
    // item without a thinking block in its anthropic member is skipped.
    const char* messages;
  } cases[] = {
      {"text input and instructions", R"({"instructions": "Be brief.", "input": "Hi"})",
       R"([{"type": "text", "text": "Be brief.", "cache_control": {"type": "ephemeral"}}])",
       R"([{"role": "user", "content": [{"type": "text", "text": "Hi"}]}])"},
      {"blank texts", R"({"instructions": " \n", "input": "  "})", "absent", "[]"},
      {"an object input", R"({"input": {"role": "user", "content": "x"}})", "absent", "[]"},
      {"a system message does not separate two user messages",
       R"({"instructions": "A", "input": [{"role": "user", "content": "one"},
           {"role": "system", "content": [{"type": "input_text", "text": "B"},
             {"type": "input_image", "image_url": "data:image/png;base64,AA"}]},
           {"role": "user", "content": "two"}]})",
       R"([{"type": "text", "text": "A"},
           {"type": "text", "text": "B", "cache_control": {"type": "ephemeral"}}])",
       R"([{"role": "user", "content": [{"type": "text", "text": "one"},
                                        {"type": "text", "text": "two"}]}])"},
      {"two calls and their outputs, in the outputs' order",
       R"({"input": [{"role": "user", "content": "go"},
           {"type": "function_call", "call_id": "c1", "name": "zoom", "arguments": "{\"f\": 2}"},
           {"type": "function_call", "call_id": "c2", "name": "pan", "arguments": "[1]"},
           {"type": "function_call_output", "call_id": "c2", "output": "panned"},
           {"type": "function_call_output", "call_id": "c1", "output": " "}]})",
       "absent",
       R"([{"role": "user", "content": [{"type": "text", "text": "go"}]},
           {"role": "assistant", "content": [
             {"type": "tool_use", "id": "c1", "name": "zoom", "input": {"f": 2}},
             {"type": "tool_use", "id": "c2", "name": "pan", "input": {}}]},
           {"role": "user", "content": [
             {"type": "tool_result", "tool_use_id": "c2", "content": "panned"},
             {"type": "tool_result", "tool_use_id": "c1"}]}])"},
      {"a conversation that ends with a call",
       R"({"input": [{"type": "function_call", "call_id": "", "name": "z", "arguments": ""}]})",
       "absent",
       R"([{"role": "assistant", "content": [{"type": "tool_use", "id": "call", "name": "z", "input": {}}]},
           {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "call",
             "content": "No result was recorded for this tool call.", "is_error": true}]}])"},
      {"missing results come before other content; unmatched and repeated results become text",
       R"({"input": [
           {"type": "function_call", "call_id": "é/1", "name": "a", "arguments": "x"},
           {"type": "function_call", "call_id": "c2", "name": "b", "arguments": "7"},
           {"role": "user", "content": "before"},
           {"type": "function_call_output", "call_id": "c2", "output": "ok"},
           {"type": "function_call_output", "call_id": "c2", "output": "again"},
           {"type": "function_call_output", "call_id": "zz", "output": [
              {"type": "input_text", "text": "t"},
              {"type": "input_image", "image_url": "https://x/p.png"}]},
           {"type": "function_call_output", "call_id": "zz", "output": "  "}]})",
       "absent",
       R"([{"role": "assistant", "content": [
             {"type": "tool_use", "id": "__1", "name": "a", "input": {}},
             {"type": "tool_use", "id": "c2", "name": "b", "input": {}}]},
           {"role": "user", "content": [
             {"type": "tool_result", "tool_use_id": "c2", "content": "ok"},
             {"type": "tool_result", "tool_use_id": "__1",
              "content": "No result was recorded for this tool call.", "is_error": true},
             {"type": "text", "text": "before"},
             {"type": "text", "text": "again"},
             {"type": "text", "text": "t"},
             {"type": "image", "source": {"type": "url", "url": "https://x/p.png"}}]}])"},
      {"reasoning blocks travel back; assistant images are dropped",
       R"({"input": [{"role": "user", "content": "q"},
           {"type": "reasoning", "summary": [], "anthropic": {"type": "redacted_thinking", "data": "XYZ"}},
           {"type": "reasoning", "encrypted_content": "gemini"},
           {"type": "reasoning", "anthropic": {"type": "text", "text": "no"}},
           {"role": "assistant", "content": [{"type": "output_text", "text": "Let me look."},
             {"type": "input_image", "image_url": "data:image/png;base64,AA"}]},
           {"type": "function_call", "call_id": "c", "name": "look", "arguments": "{}"},
           {"type": "function_call_output", "call_id": "c", "output": [
             {"type": "input_image", "image_url": "data:image/jpg;base64,/9j"}]}]})",
       "absent",
       R"([{"role": "user", "content": [{"type": "text", "text": "q"}]},
           {"role": "assistant", "content": [
             {"type": "redacted_thinking", "data": "XYZ"},
             {"type": "text", "text": "Let me look."},
             {"type": "tool_use", "id": "c", "name": "look", "input": {}}]},
           {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "c", "content": [
             {"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": "/9j"}}]}]}])"},
  };
  for (const auto& c : cases) {
    const json::Value body = build_anthropic_request(J(c.request));
    // The marker word is kept away from CJ because it is not JSON.
    EXPECT_EQ(member_of(body, "system"),
              c.system == std::string("absent") ? "absent" : CJ(c.system))
        << c.name;
    EXPECT_EQ(member_of(body, "messages"), CJ(c.messages)) << c.name;
  }
}

// The limit must be an integer: 0 is kept, while 1.0 falls back to 4096. A temperature given as a
// string is left out, and 7 goes through unchanged.
TEST(AnthropicRequest, WritesTheBodyMembersInOrder) {
  // A member without its braces, so that a case can wrap it into an object. The first tool loses
  // $schema, the second gets an empty object schema, and only the last one has the cache mark.
  const char* tools = R"("tools": [{"type": "function", "name": "zoom", "description": "Zoom.",
                                    "parameters": {"$schema": "s", "type": "object"}},
                                   {"type": "function", "name": "pan"}])";
  const struct {
    const char* name;
    // Held as a std::string because one case joins its text at run time; a char pointer to that
    // temporary would dangle.
    std::string request;
    // The effort "none" is written as "low" and "xhigh" as "high", while the older models get no
    // effort, with or without a prefix before the slash. In the schema, the minimum of 1 moves
    // into a description, "{minimum: 1}", and additionalProperties false is added; name and strict
    // are not sent. A json_object format adds nothing.
    const char* body;
  } cases[] = {
      {"not an object", "[]", R"({"model": null, "max_tokens": 4096, "messages": []})"},
      {"limits", R"({"model": "m", "max_output_tokens": 0, "temperature": "1"})",
       R"({"model": "m", "max_tokens": 0, "messages": []})"},
      {"fractional limit", R"({"max_output_tokens": 1.0, "temperature": 7})",
       R"({"model": null, "max_tokens": 4096, "messages": [], "temperature": 7})"},
      {"tools with the default choice", std::string("{") + tools + "}",
       R"({"model": null, "max_tokens": 4096, "messages": [], "tools": [
            {"name": "zoom", "description": "Zoom.", "input_schema": {"type": "object"}},
            {"name": "pan", "input_schema": {"type": "object", "properties": {}},
             "cache_control": {"type": "ephemeral"}}], "tool_choice": {"type": "auto"}})"},
      {"required without tools",
       R"({"tool_choice": "required", "parallel_tool_calls": false, "tools": [{"type": "custom"}]})",
       R"({"model": null, "max_tokens": 4096, "messages": []})"},
      {"effort for a newer model, and a schema",
       R"({"model": "claude-sonnet-5.5", "reasoning": {"effort": "none", "summary": "auto"},
           "text": {"format": {"type": "json_schema", "name": "n", "strict": true,
             "schema": {"type": "object", "properties": {"a": {"type": "integer", "minimum": 1}}}}}})",
       R"({"model": "claude-sonnet-5.5", "max_tokens": 4096, "messages": [],
           "output_config": {"effort": "low", "format": {"type": "json_schema", "schema": {
             "type": "object", "properties": {"a": {"type": "integer", "description": "{minimum: 1}"}},
             "additionalProperties": false}}}})"},
      {"no effort for older models",
       R"({"model": "anthropic/claude-3.7-sonnet", "reasoning": {"effort": "high"}})",
       R"({"model": "anthropic/claude-3.7-sonnet", "max_tokens": 4096, "messages": []})"},
      {"no effort for a dated 4 model",
       R"({"model": "claude-opus-4-20250514", "reasoning": {"effort": "medium"},
           "text": {"format": {"type": "json_object"}}})",
       R"({"model": "claude-opus-4-20250514", "max_tokens": 4096, "messages": []})"},
      {"efforts", R"({"model": "x/claude-opus-5", "reasoning": {"effort": "xhigh"}})",
       R"({"model": "x/claude-opus-5", "max_tokens": 4096, "messages": [],
           "output_config": {"effort": "high"}})"},
      {"unknown effort and a schema without schema",
       R"({"reasoning": {"effort": "max"}, "text": {"format": {"type": "json_schema"}}})",
       R"({"model": null, "max_tokens": 4096, "messages": [],
           "output_config": {"format": {"type": "json_schema", "schema": null}}})"},
  };
  // The whole body is compared, so a member too many fails a case just as a missing one does. When
  // no tool is of a supported type, tool_choice has to vanish along with tools.
  for (const auto& c : cases)
    EXPECT_EQ(C(build_anthropic_request(J(c.request))), CJ(c.body)) << c.name;
}

// A choice that isn't recognised falls back to auto, such as a function whose name is 3, or "any",
// which is the API's own word and not one of the request's.
TEST(AnthropicRequest, MapsToolChoiceAndParallelCalls) {
  const struct {
    const char* choice;
    // Only a JSON false turns parallel calls off: true, null and the string "false" add no member.
    // With the choice "none" the member is left out even for false.
    const char* parallel;
    const char* written;
  } cases[] = {
      {R"("required")", "true", R"({"type": "any"})"},
      {R"("required")", "false", R"({"type": "any", "disable_parallel_tool_use": true})"},
      {R"("none")", "false", R"({"type": "none"})"},
      {R"({"type": "function", "name": "zoom"})", "false",
       R"({"type": "tool", "name": "zoom", "disable_parallel_tool_use": true})"},
      {R"({"type": "function", "name": 3})", R"("false")", R"({"type": "auto"})"},
      {R"("auto")", "null", R"({"type": "auto"})"},
      {R"("any")", "false", R"({"type": "auto", "disable_parallel_tool_use": true})"},
  };
  for (const auto& c : cases) {
    // choice and parallel are pasted in as raw JSON, so strings bring their own quotes. A function
    // tool has to be present, because without tools no tool_choice is written.
    const json::Value body = build_anthropic_request(
        J(std::string(R"({"tools": [{"type": "function", "name": "zoom"}], "tool_choice": )") +
          c.choice + R"(, "parallel_tool_calls": )" + c.parallel + "}"));
    EXPECT_EQ(member_of(body, "tool_choice"), CJ(c.written)) << c.choice << " " << c.parallel;
  }
}

TEST(AnthropicRequest, SendsImagesOfTheApisTypesOnly) {
  const struct {
    // The data starts after the first comma, so "R0lG,x" keeps its second one. Empty data drops
    // the image.
    const char* url;
    const char* block;  // or "none"
  } cases[] = {
      {"data:image/png;base64,iVBOR",
       R"({"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "iVBOR"}})"},
      {"data:image/jpg;base64,/9j",
       R"({"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": "/9j"}})"},
      {"data:image/webp;base64,UklG",
       R"({"type": "image", "source": {"type": "base64", "media_type": "image/webp", "data": "UklG"}})"},
      {"data:image/gif;base64,R0lG,x",
       R"({"type": "image", "source": {"type": "base64", "media_type": "image/gif", "data": "R0lG,x"}})"},
      {"data:image/png;base64,", "none"},
      {"data:;base64,AA", "none"},
      {"data:image/bmp;base64,Qk0", "none"},
      {"data:image/PNG;base64,AA", "none"},
      {"data:image/png;charset=x;base64,AA", "none"},
      {"data:image/png,AA", "none"},
      {"data:image/png;base64", "none"},
      {"https://example.org/a.png",
       R"({"type": "image", "source": {"type": "url", "url": "https://example.org/a.png"}})"},
      {"http://example.org/a.png",
       R"({"type": "image", "source": {"type": "url", "url": "http://example.org/a.png"}})"},
      {"HTTPS://example.org/a.png", "none"},
      {"ftp://example.org/a.png", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) {
    auto block = content_part_to_block(ContentPart::image_part(c.url));
    EXPECT_EQ(block ? C(*block) : "none", std::string(c.block) == "none" ? "none" : CJ(c.block))
        << c.url;
  }
}

TEST(AnthropicRequest, ReasoningFromAReplyTravelsBackUnchanged) {
  const json::Value thinking =
      J(R"({"type": "thinking", "thinking": "Let me see.", "signature": "EqQBCkgI"})");
  const json::Value item = reasoning_item_from_thinking(thinking);
  json::Value request = J(R"({"input": []})");
  request.as_object().find("input")->as_array().push_back(item);
  const json::Value body = build_anthropic_request(request);
  // The expected text embeds the original block and not a second literal, so the two can't drift
  // apart. With no user item before it, the block opens an assistant message of its own.
  EXPECT_EQ(member_of(body, "messages"),
            C(J(R"([{"role": "assistant", "content": [)" + C(thinking) + "]}]")));
}

}  // namespace
}  // namespace lumivane::core::ai
