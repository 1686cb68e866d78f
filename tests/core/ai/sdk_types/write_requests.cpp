// Writes the translated forms of a table of neutral requests as TypeScript, each typed
// with the request type of the provider's own SDK, so that the TypeScript compiler
// checks every body against the provider's definition:
//   write_requests OUT.ts

#include <cstdio>
#include <fstream>
#include <string>

#include "core/ai/anthropic/request.h"
#include "core/ai/chat_completions/request.h"
#include "protocol/json/json.h"

namespace {

using namespace lumivane;

// Both images are pasted into JSON strings as they are, so they must hold no character that JSON
// would need escaped.
constexpr const char* kPng = "data:image/png;base64,iVBORw0KGgo=";
// The media type is spelt "jpg" and not the registered "image/jpeg", so the translators are given
// that spelling too.
constexpr const char* kJpg = "data:image/jpg;base64,/9j/4AAQ";

struct Row {
  // Written as a comment above the row's constants. Names repeat ("tools" stands on eight rows),
  // so the constants are told apart by row number.
  const char* name;
  // JSON text that main parses; a row that does not parse stops the run.
  std::string request;
  // Whether the neutral request is itself one the Responses API takes (reasoning items
  // made from Anthropic replies go to Anthropic only).
  bool responses = true;
};

// A bare "tools" member without braces, to be joined into a request with commas. It holds awkward
// input on purpose of coverage: a required name "ghost" that is no property, a type list with
// null, null parameters, and a tool that is not a function.
const std::string kTools = R"("tools": [
  {"type": "function", "name": "set_window", "description": "Set the window.", "strict": true,
   "parameters": {"$schema": "https://json-schema.org/draft/2020-12/schema", "type": "object",
     "properties": {"center": {"type": "number", "exclusiveMinimum": -2000},
                    "width": {"type": ["number", "null"], "minimum": 1},
                    "preset": {"const": "lung"},
                    "unit": {"enum": ["HU", "raw"], "default": "HU"},
                    "points": {"type": "array", "items": {"type": "number"}, "minItems": 2},
                    "either": {"anyOf": [{"type": "string"}, {"type": "integer"}]}},
     "required": ["center", "ghost"], "additionalProperties": false}},
  {"type": "function", "name": "reset_view", "parameters": null, "strict": false},
  {"type": "web_search"}])";

// Also a bare member. The schema mixes size and number limits, a "oneOf", a "format" and the
// "$schema" and "$id" keys, so each translated form is checked with them in the input.
const std::string kSchema = R"("text": {"format": {"type": "json_schema", "name": "plan",
  "strict": true, "schema": {"$schema": "s", "$id": "plan", "type": "object",
    "properties": {"steps": {"type": "array", "items": {"type": "string", "maxLength": 80},
                             "minItems": 1, "maxItems": 9},
                   "kind": {"oneOf": [{"const": "a"}, {"const": "b"}]},
                   "when": {"type": "string", "format": "date-time"},
                   "score": {"type": "number", "minimum": 0, "maximum": 1}},
    "required": ["steps"], "additionalProperties": false}}})";

// Gives the "input" member alone, for the caller to put between braces. It covers images by data
// URL and by web address, two calls in a row, arguments that are not JSON ("oops"), and outputs
// given both as a string and as a list with an image.
std::string conversation() {
  // The first literal is made a std::string because two plain C strings cannot be joined with +.
  return std::string(R"("input": [
    {"role": "developer", "content": "Use the tools."},
    {"role": "user", "content": [{"type": "input_text", "text": "Where is it?"},
                                  {"type": "input_image", "image_url": ")") +
         kPng +
         R"(", "detail": "low"},
                                  {"type": "input_image", "image_url": "https://example.org/a.png",
                                   "detail": "auto"}]},
    {"type": "reasoning", "id": "rs_1", "summary": [], "encrypted_content": "c2ln"},
    {"type": "message", "role": "assistant", "content": "Looking."},
    {"type": "function_call", "call_id": "call_1", "name": "set_window", "arguments": "{\"center\": 40}"},
    {"type": "function_call", "call_id": "call_2", "name": "reset_view", "arguments": "oops"},
    {"type": "function_call_output", "call_id": "call_1", "output": "done"},
    {"type": "function_call_output", "call_id": "call_2", "output": [
      {"type": "input_text", "text": "The view:"},
      {"type": "input_image", "image_url": ")" +
         kJpg + R"(", "detail": "high"}]},
    {"role": "user", "content": "Thanks"}])";
}

// Builds 21 rows, numbered 0 to 20 by their place. A row put in the middle renumbers the constants
// of those after it.
std::vector<Row> rows() {
  std::vector<Row> out;
  out.push_back({"text", R"({"model": "m", "input": "Hello"})"});
  out.push_back({"instructions and limits",
                 R"({"model": "m", "instructions": "Be brief.", "input": "Hi",
                     "max_output_tokens": 512, "temperature": 0.2, "store": false})"});
  out.push_back({"conversation", "{\"model\": \"m\", " + conversation() + "}"});
  for (const char* choice : {R"("auto")", R"("required")", R"("none")",
                             R"({"type": "function", "name": "set_window"})"}) {
    // Four tool choices times two parallel settings give eight rows, numbers 3 to 10, all with the
    // same conversation and tools.
    for (const char* parallel : {"true", "false"}) {
      out.push_back({"tools", "{\"model\": \"m\", " + conversation() + ", " + kTools +
                                  ", \"tool_choice\": " + choice +
                                  ", \"parallel_tool_calls\": " + parallel + "}"});
    }
  }
  // One row for each effort, numbers 11 to 16, so a level that translates to a value the
  // provider's type does not list fails on its own constant.
  for (const char* effort : {"none", "minimal", "low", "medium", "high", "xhigh"}) {
    out.push_back({"reasoning", std::string(R"({"model": "claude-opus-5", "input": "Think",
                     "reasoning": {"effort": ")") +
                                    effort + R"("}})"});
  }
  out.push_back({"json schema", "{\"model\": \"m\", \"input\": \"Plan\", " + kSchema + "}"});
  out.push_back(
      {"json object",
       R"({"model": "m", "input": "JSON please", "text": {"format": {"type": "json_object"}}})"});
  // The reasoning item has the same id as the call after it, "call_9", and names its "format". The
  // row is marked false, so it is not checked as a Responses request.
  out.push_back({"gemini reasoning",
                 R"({"model": "gemini-3-pro", "input": [
                     {"role": "user", "content": "Go"},
                     {"type": "reasoning", "id": "call_9", "summary": [], "encrypted_content": "U0lH",
                      "format": "google-gemini-v1"},
                     {"type": "function_call", "call_id": "call_9", "name": "set_window", "arguments": "{}"},
                     {"type": "function_call_output", "call_id": "call_9", "output": "ok"}], )" +
                     kTools + "}",
                 false});
  // Holds both a "thinking" and a "redacted_thinking" block under "anthropic". The call id "toolu
  // 1" contains a space, so the translators also meet an id that is not just letters, digits, "_"
  // and "-".
  out.push_back({"anthropic reasoning",
                 R"({"model": "claude-opus-5", "input": [
                     {"role": "user", "content": "Go"},
                     {"type": "reasoning", "summary": [], "anthropic": {"type": "thinking",
                      "thinking": "Hmm.", "signature": "U0lH"}},
                     {"type": "reasoning", "summary": [], "anthropic": {"type": "redacted_thinking",
                      "data": "RA=="}},
                     {"type": "function_call", "call_id": "toolu 1", "name": "set_window", "arguments": "{}"}], )" +
                     kTools + "}",
                 false});
  return out;
}

// JSON text is also a valid TypeScript expression, so the value needs no conversion. Since the
// literal is assigned straight to a typed constant, the compiler reports unknown members as well
// as missing or mistyped ones.
void write_const(std::ofstream& ts, const std::string& name, const char* type,
                 const json::Value& value) {
  ts << "export const " << name << ": " << type << " = " << json::to_json(value) << ";\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_requests OUT.ts\n");
    // 2 stands for wrong usage; 1 is kept for a row that does not parse or an output stream in a
    // failed state.
    return 2;
  }
  std::ofstream ts(argv[1]);
  // "./extensions.js" is a relative import, so the output has to be compiled from a place where
  // that module sits beside it.
  ts << "// Written by write_requests; checked by tsc.\n"
        "import type { ResponseCreateParamsNonStreaming } from "
        "'openai/resources/responses/responses';\n"
        "import type { ChatCompletionCreateParamsNonStreaming } from "
        "'openai/resources/chat/completions';\n"
        "import type { AnthropicMessageCreateParams, GeminiChatCompletionCreateParams } from "
        "'./extensions.js';\n\n";
  int index = 0;
  for (const Row& row : rows()) {
    auto request = json::parse(row.request);
    if (!request) {
      std::fprintf(stderr, "row %d (%s) is not JSON: %s\n", index, row.name,
                   request.error().reason.c_str());
      // The rows before this one may already be in the output, so a file left by a failed run is
      // not complete.
      return 1;
    }
    // The number goes up only after the row has parsed, so the message above names the failing row
    // itself.
    const std::string n = std::to_string(index++);
    ts << "\n// " << row.name << "\n";
    // A row marked false skips this constant but keeps its number: there is a chat_19 but no
    // responses_19.
    if (row.responses)
      write_const(ts, "responses_" + n, "ResponseCreateParamsNonStreaming", *request);
    write_const(ts, "chat_" + n, "ChatCompletionCreateParamsNonStreaming",
                core::ai::responses_to_chat_completions(*request, false));
    // The same translator serves both chat forms; the last argument, true here and false above,
    // selects the Gemini one.
    write_const(ts, "gemini_" + n, "GeminiChatCompletionCreateParams",
                core::ai::responses_to_chat_completions(*request, true));
    write_const(ts, "anthropic_" + n, "AnthropicMessageCreateParams",
                core::ai::build_anthropic_request(*request));
  }
  // A file that could not be opened is reported here as well, since the stream keeps its failed
  // state through the writes that follow.
  return ts.good() ? 0 : 1;
}
