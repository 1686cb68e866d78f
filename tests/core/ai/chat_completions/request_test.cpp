/*
 * Pins how a Responses request is rewritten as a chat completions body. The conversation comes
 * first, with system texts gathered, turns merged, tool calls grouped and images moved or left
 * out; messages_of picks just that part from the converted body. Gemini's signatures and tool
 * names follow, then the remaining body members, which are written only under certain conditions.
 * The last test drives push_chat_message directly, where the merge rules can be seen without the
 * rest of the conversion.
 */
#include "core/ai/chat_completions/request.h"

#include <gtest/gtest.h>

#include "core/ai/chat_completions/messages.h"
#include "json_text.h"

namespace lumivane::core::ai {
namespace {

using testing::C;
using testing::CJ;
using testing::J;

// An image travels on only as a data URL like this one, which the rows expect back unchanged. An
// https address and "DATA:x" are both replaced by the note below.
constexpr const char* kPng = "data:image/png;base64,iVBOR";
// Must match the converter's wording exactly. The note takes the image's place as a text part, so
// two dropped images leave two notes.
constexpr const char* kLeftOut =
    "[An image given by address was left out: only images sent with the message are used.]";

// Runs the full conversion but returns only the messages, so the conversation rows need not repeat
// the model or other body members.
std::string messages_of(const std::string& request, bool gemini = false) {
  const json::Value body = responses_to_chat_completions(J(request), gemini);
  // The result of find is used unchecked, which relies on messages being written for every
  // request; even {} yields an empty array.
  return C(*body.as_object().find("messages"));
}

struct Case {
  const char* name;
  // Owned strings, because several rows join pieces at run time; a plain pointer into such a
  // temporary would dangle once the table is built.
  std::string request;
  std::string messages;
};

// Calls after an assistant text join that message, and without such a text they get a message
// whose content is null. Text arriving after the calls opens a new message. Assistant parts are
// joined directly ("On " and "it." give "On it."), tool output parts with a newline ("a\nb").
// Arguments text that holds an object keeps its spaces, while "[1]" and "" become "{}".
TEST(ChatCompletionsRequest, RebuildsTheConversationAsMessages) {
  // A std::string lets the rows join it to raw literals with +, which two character pointers could
  // not do.
  const std::string png = kPng;
  // Images in tool outputs move to one user message after the whole run of tool messages, since a
  // user turn in between would part the calls from their answers. Each is introduced by the call's
  // name, or by its id when the name is empty, hence "Image returned by c2:". The user turn that
  // follows is merged into the same message. A tool message with nothing but an image gets a
  // sentence pointing to it.
  const std::string left_out = kLeftOut;
  // System and developer messages join the instructions in one leading message, separated by blank
  // lines, with single newlines between the parts of one message. "A", then parts "B" and "C",
  // then an empty message give "A\n\nB\nC\n\n"; the trailing blank line comes from the empty one.
  // Instructions made of whitespace alone are dropped, others keep their spaces.
  const Case cases[] = {
      {"text input", R"({"input": "Hello"})", R"([{"role":"user","content":"Hello"}])"},
      {"blank instructions", R"({"instructions": " \n\t", "input": "Hi"})",
       R"([{"role":"user","content":"Hi"}])"},
      {"instructions keep their spaces", R"({"instructions": " Be brief. ", "input": "Hi"})",
       R"([{"role":"system","content":" Be brief. "},{"role":"user","content":"Hi"}])"},
      {"system texts gather at the front",
       R"({"instructions": "A", "input": [
            {"role": "user", "content": "Hi"},
            {"role": "developer", "content": [{"type": "input_text", "text": "B"},
                                               {"type": "input_text", "text": "C"}]},
            {"role": "system", "content": []}]})",
       R"([{"role":"system","content":"A\n\nB\nC\n\n"},{"role":"user","content":"Hi"}])"},
      {"user texts merge with a blank line",
       R"({"input": [{"role": "user", "content": "one"}, {"role": "user", "content": "two"}]})",
       R"([{"role":"user","content":"one\n\ntwo"}])"},
      {"an image and a later text merge as parts",
       R"({"input": [{"role": "user", "content": [{"type": "input_image", "image_url": ")" + png +
           R"("}]}, {"role": "user", "content": "what is it?"}]})",
       R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":")" + png +
           R"("}},{"type":"text","text":"what is it?"}]}])"},
      {"images by address are left out",
       R"({"input": [{"role": "user", "content": [{"type": "input_image", "image_url": "https://x/a.png"},
                                                  {"type": "input_image", "image_url": "DATA:x"}]}]})",
       R"([{"role":"user","content":[{"type":"text","text":")" + left_out +
           R"("},{"type":"text","text":")" + left_out + R"("}]}])"},
      {"a user message without parts", R"({"input": [{"role": "tool", "content": null}]})",
       R"([{"role":"user","content":[]}])"},
      {"an assistant image writes nothing",
       R"({"input": [{"role": "assistant", "content": [{"type": "input_image", "image_url": ")" +
           png + R"("}]}]})",
       "[]"},
      {"assistant text and two calls, then their outputs",
       R"({"input": [
            {"role": "user", "content": "Zoom"},
            {"role": "assistant", "content": [{"type": "output_text", "text": "On "},
                                              {"type": "output_text", "text": "it."}]},
            {"type": "function_call", "call_id": "c1", "name": "zoom", "arguments": " {\"f\": 2} "},
            {"type": "function_call", "call_id": "c2", "name": "pan", "arguments": "[1]"},
            {"type": "function_call_output", "call_id": "c2", "output": "panned"},
            {"type": "function_call_output", "call_id": "c1", "output": [
                {"type": "input_text", "text": "a"}, {"type": "input_text", "text": "b"}]}]})",
       R"([{"role":"user","content":"Zoom"},
           {"role":"assistant","content":"On it.","tool_calls":[
             {"id":"c1","type":"function","function":{"name":"zoom","arguments":" {\"f\": 2} "}},
             {"id":"c2","type":"function","function":{"name":"pan","arguments":"{}"}}]},
           {"role":"tool","tool_call_id":"c2","content":"panned"},
           {"role":"tool","tool_call_id":"c1","content":"a\nb"}])"},
      {"a call without assistant text",
       R"({"input": [{"type": "function_call", "call_id": "c1", "name": "z", "arguments": ""},
                     {"role": "assistant", "content": "later"}]})",
       R"([{"role":"assistant","content":null,"tool_calls":[
             {"id":"c1","type":"function","function":{"name":"z","arguments":"{}"}}]},
           {"role":"assistant","content":"later"}])"},
      {"tool images follow the run of tool messages in one user message",
       R"({"input": [
            {"type": "function_call", "call_id": "c1", "name": "capture", "arguments": "{}"},
            {"type": "function_call", "call_id": "c2", "name": "", "arguments": "{}"},
            {"type": "function_call_output", "call_id": "c1", "output": [
                {"type": "input_image", "image_url": ")" +
           png + R"("}]},
            {"type": "function_call_output", "call_id": "c2", "output": [
                {"type": "input_text", "text": "see"},
                {"type": "input_image", "image_url": {"url": "https://x/b.png"}}]},
            {"type": "reasoning", "id": "r"},
            {"role": "user", "content": "next"}]})",
       R"([{"role":"assistant","content":null,"tool_calls":[
             {"id":"c1","type":"function","function":{"name":"capture","arguments":"{}"}},
             {"id":"c2","type":"function","function":{"name":"","arguments":"{}"}}]},
           {"role":"tool","tool_call_id":"c1","content":"The result is the image that follows."},
           {"role":"tool","tool_call_id":"c2","content":"see"},
           {"role":"user","content":[
             {"type":"text","text":"Image returned by capture:"},
             {"type":"image_url","image_url":{"url":")" +
           png + R"("}},
             {"type":"text","text":"Image returned by c2:"},
             {"type":"text","text":")" +
           left_out + R"("},
             {"type":"text","text":"next"}]}])"},
      {"tool images at the end of the conversation",
       R"({"input": [{"type": "function_call_output", "output": [
            {"type": "input_image", "image_url": ")" +
           png + R"("}]}]})",
       R"([{"role":"tool","tool_call_id":"","content":"The result is the image that follows."},
           {"role":"user","content":[{"type":"text","text":"Image returned by :"},
                                     {"type":"image_url","image_url":{"url":")" +
           png + R"("}}]}])"},
      {"outputs of other kinds carry no text",
       R"({"input": [{"type": "function_call_output", "call_id": "a", "output": {"ok": true}},
                     {"type": "function_call_output", "call_id": "b", "output": 4},
                     {"type": "function_call_output", "call_id": "c"}]})",
       R"([{"role":"tool","tool_call_id":"a","content":""},
           {"role":"tool","tool_call_id":"b","content":""},
           {"role":"tool","tool_call_id":"c","content":""}])"},
  };
  // The last row shows that a tool output which is an object, a number or missing still writes its
  // message with empty content, so that the call does not stay unanswered.
  for (const Case& c : cases) EXPECT_EQ(messages_of(c.request), CJ(c.messages)) << c.name;
}

TEST(ChatCompletionsRequest, GeminiSignsTheFirstCallOfEachStepAndNamesToolMessages) {
  // Signatures are matched to calls by id, not by position, so they may stand before the user's
  // turn. For c3 the later item wins, "SIG3" over "old"; the one for c1 is ignored because its
  // format is not Gemini's.
  const char* request = R"({"input": [
      {"type": "reasoning", "id": "c3", "format": "google-gemini-v1", "encrypted_content": "old"},
      {"type": "reasoning", "id": "c3", "format": "google-gemini-v1", "encrypted_content": "SIG3"},
      {"type": "reasoning", "id": "c1", "format": "other", "encrypted_content": "no"},
      {"role": "user", "content": "Go"},
      {"type": "function_call", "call_id": "c1", "name": "zoom", "arguments": "{}"},
      {"type": "function_call", "call_id": "c2", "name": "pan", "arguments": "{}"},
      {"type": "function_call", "call_id": "c3", "name": "", "arguments": "{}"},
      {"type": "function_call_output", "call_id": "c1", "output": "done"},
      {"type": "function_call_output", "call_id": "c3", "output": "done"},
      {"type": "function_call", "call_id": "c4", "name": "reset", "arguments": "{}"}]})";
  // The first call of a step must carry a signature, so c1 and c4 get the fixed skip text. c2 is
  // not first and has none of its own, so it goes without; c3 keeps "SIG3". A new step begins once
  // tool outputs have come between, as before c4. Content is left out here rather than written as
  // null, and a tool message takes its name from the call with the same id, or has no name if that
  // is empty, as for c3.
  EXPECT_EQ(messages_of(request, true), CJ(R"([
      {"role":"user","content":"Go"},
      {"role":"assistant","tool_calls":[
        {"id":"c1","type":"function","function":{"name":"zoom","arguments":"{}"},
         "extra_content":{"google":{"thought_signature":"skip_thought_signature_validator"}}},
        {"id":"c2","type":"function","function":{"name":"pan","arguments":"{}"}},
        {"id":"c3","type":"function","function":{"name":"","arguments":"{}"},
         "extra_content":{"google":{"thought_signature":"SIG3"}}}]},
      {"role":"tool","tool_call_id":"c1","content":"done","name":"zoom"},
      {"role":"tool","tool_call_id":"c3","content":"done"},
      {"role":"assistant","tool_calls":[
        {"id":"c4","type":"function","function":{"name":"reset","arguments":"{}"},
         "extra_content":{"google":{"thought_signature":"skip_thought_signature_validator"}}}]}])"));
}

TEST(ChatCompletionsRequest, WritesTheBodyMembersUnderTheirRules) {
  // A fragment without the outer braces, so that each row can add its own members after it. The
  // type list and additionalProperties reveal whether the schema was simplified: the plain dialect
  // returns them as they are, Gemini gets a nullable number.
  const char* tools = R"("tools": [{"type": "function", "name": "zoom",
      "parameters": {"type": ["number", "null"], "additionalProperties": false}}])";
  // Tool settings are written only if a function tool remains, so a lone web_search tool removes
  // tool_choice and parallel_tool_calls too. The latter must also be a boolean: "yes" is dropped.
  const struct {
    const char* name;
    // An output limit of -1 or 1.5 is left out, as is a temperature that is not a number.
    std::string request;
    // For Gemini the temperature is omitted and the effort is mapped to a narrower scale,
    // "minimal" to "low" and "xhigh" to "high". The plain dialect keeps the temperature and
    // ignores the effort.
    bool gemini;
    // The model is always present, as null if need be. In a response format, strict is copied only
    // when it is a boolean and the name defaults to "response". Gemini's version loses $schema and
    // $id but keeps an empty required list, which the tool schema rules would remove.
    const char* body;
  } cases[] = {
      {"no model", R"({})", false, R"({"model": null, "messages": []})"},
      {"model of any kind", R"({"model": 5})", false, R"({"model": 5, "messages": []})"},
      {"tool keys need a tool",
       R"({"tool_choice": "required", "parallel_tool_calls": true,
           "tools": [{"type": "web_search"}]})",
       false, R"({"model": null, "messages": []})"},
      {"required", std::string("{") + tools + R"(, "tool_choice": "required",
                                               "parallel_tool_calls": false})",
       false,
       R"({"model": null, "messages": [], "tools": [{"type": "function", "function": {
            "name": "zoom", "parameters": {"type": ["number", "null"],
                                           "additionalProperties": false}}}],
           "tool_choice": "required", "parallel_tool_calls": false})"},
      {"gemini schemas, named function",
       std::string("{") + tools + R"(, "tool_choice": {"type": "function", "name": "set_window"},
                                     "parallel_tool_calls": "yes"})",
       true,
       R"({"model": null, "messages": [], "tools": [{"type": "function", "function": {
            "name": "zoom", "parameters": {"nullable": true, "type": "number"}}}],
           "tool_choice": {"type": "function", "function": {"name": "set_window"}}})"},
      {"limits and temperature, plain",
       R"({"max_output_tokens": 4096, "temperature": 0.2, "reasoning": {"effort": "high"}})", false,
       R"({"model": null, "messages": [], "max_tokens": 4096, "temperature": 0.2})"},
      {"limits and temperature, gemini",
       R"({"max_output_tokens": -1, "temperature": 0.2, "reasoning": {"effort": "minimal"}})", true,
       R"({"model": null, "messages": [], "reasoning_effort": "low"})"},
      {"fractional limit", R"({"max_output_tokens": 1.5, "temperature": "hot"})", false,
       R"({"model": null, "messages": []})"},
      {"json schema, plain",
       R"({"text": {"format": {"type": "json_schema", "strict": "true",
           "schema": {"$schema": "s", "$id": "i", "type": "object", "properties": {}, "required": []}}}})",
       false,
       R"({"model": null, "messages": [], "response_format": {"type": "json_schema",
           "json_schema": {"name": "response", "schema": {"$schema": "s", "$id": "i",
             "type": "object", "properties": {}, "required": []}}}})"},
      {"json schema, gemini",
       R"({"text": {"format": {"type": "json_schema", "name": "plan", "strict": true,
           "schema": {"$schema": "s", "$id": "i", "type": "object", "properties": {},
                      "required": []}}}, "reasoning": {"effort": "xhigh"}})",
       true,
       R"({"model": null, "messages": [], "response_format": {"type": "json_schema",
           "json_schema": {"name": "plan", "strict": true, "schema": {"required": [],
             "properties": {}, "type": "object"}}}, "reasoning_effort": "high"})"},
      {"json schema without schema", R"({"text": {"format": {"type": "json_schema"}}})", true,
       R"({"model": null, "messages": [], "response_format": {"type": "json_schema",
           "json_schema": {"name": "response", "schema": null}}})"},
      {"json object", R"({"text": {"format": {"type": "json_object", "name": "x"}}})", false,
       R"({"model": null, "messages": [], "response_format": {"type": "json_object"}})"},
      {"plain text format", R"({"text": {"format": {"type": "text"}}})", false,
       R"({"model": null, "messages": []})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(C(responses_to_chat_completions(J(c.request), c.gemini)), CJ(c.body)) << c.name;

  // Besides "auto" itself, these are choices that cannot be passed on: an unknown word, another
  // kind of tool, a function without a name and a number. Each falls back to "auto" instead of
  // failing the request.
  for (const char* choice : {R"("auto")", R"("any")", R"({"type": "custom", "name": "x"})",
                             R"({"type": "function"})", "7"}) {
    // The tools fragment is needed here: without a function tool there would be no tool_choice,
    // and the lookup below would have nothing to read.
    const json::Value body = responses_to_chat_completions(
        J(std::string("{") + tools + R"(, "tool_choice": )" + choice + "}"), false);
    EXPECT_EQ(C(*body.as_object().find("tool_choice")), R"("auto")") << choice;
  }
}

TEST(ChatCompletionsRequest, PushChatMessageMergesOnlyUserAndAssistantTurns) {
  const struct {
    // Has to be a JSON array, because the loop takes it as one before pushing.
    const char* before;
    // Two texts merge with a blank line. If either side is a list of parts, the text side becomes
    // a text part and the lists are joined.
    const char* message;
    // A message with tool_calls, even an empty list, takes no further text. Two system messages
    // stay apart as well, so gathering them is not this function's work. Existing content of
    // another kind, such as 5, adds nothing to the merge, which leaves only the new text part.
    const char* after;
  } cases[] = {
      {"[]", R"({"role": "user", "content": "a"})", R"([{"role": "user", "content": "a"}])"},
      {R"([{"role": "user", "content": "a"}])", R"({"role": "user", "content": "b"})",
       R"([{"role": "user", "content": "a\n\nb"}])"},
      {R"([{"role": "assistant", "content": "a"}])",
       R"({"role": "assistant", "content": [{"type": "text", "text": "b"}]})",
       R"([{"role": "assistant", "content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}]}])"},
      {R"([{"role": "user", "content": 5}])", R"({"role": "user", "content": ""})",
       R"([{"role": "user", "content": [{"type": "text", "text": ""}]}])"},
      {R"([{"role": "assistant", "content": null, "tool_calls": []}])",
       R"({"role": "assistant", "content": "b"})",
       R"([{"role": "assistant", "content": null, "tool_calls": []}, {"role": "assistant", "content": "b"}])"},
      {R"([{"role": "system", "content": "a"}])", R"({"role": "system", "content": "b"})",
       R"([{"role": "system", "content": "a"}, {"role": "system", "content": "b"}])"},
      {R"([{"role": "user", "content": "a"}])", R"({"role": "assistant", "content": "b"})",
       R"([{"role": "user", "content": "a"}, {"role": "assistant", "content": "b"}])"},
  };
  for (const auto& c : cases) {
    // Not const, since the push changes this array in place, either by rewriting its last message
    // or by adding one.
    json::Value messages = J(c.before);
    push_chat_message(messages.as_array(), J(c.message));
    // The whole list is checked, which also covers the message that was there before.
    EXPECT_EQ(C(messages), CJ(c.after)) << c.before << " + " << c.message;
  }
}

}  // namespace
}  // namespace lumivane::core::ai
