/*
 * Writes a request record as the JSON body that the clients send or translate. Keys are inserted
 * one after another, and that sequence is the body's key order, so moving a line changes the
 * output.
 */
#include "core/ai/responses_request.h"

#include <utility>

namespace lumivane::core::ai {

namespace {

// Tests presence and not the value: a `store` of false is written as false, while an unset one
// leaves no key.
template <class T>
void set_if(json::Object& body, const char* key, const std::optional<T>& field) {
  if (field) body.insert_or_assign(key, json::Value(*field));
}

}  // namespace

ResponsesBody write_responses_request(const ResponsesRequest& request) {
  json::Object body;
  body.insert_or_assign("model", json::Value(request.model));
  set_if(body, "instructions", request.instructions);
  // Written even when empty, so the smallest body has `model` and `input`.
  body.insert_or_assign("input", json::Value(request.input));
  set_if(body, "tools", request.tools);
  set_if(body, "parallel_tool_calls", request.parallel_tool_calls);
  set_if(body, "text", request.text);
  if (request.reasoning) {
    json::Object reasoning;
    reasoning.insert_or_assign("effort", json::Value(request.reasoning->effort));
    body.insert_or_assign("reasoning", json::Value(std::move(reasoning)));
  }
  set_if(body, "max_output_tokens", request.max_output_tokens);
  set_if(body, "store", request.store);
  // Unlike `tools`, where a present but empty array is written as [], an empty list here leaves no
  // key.
  if (!request.include.empty()) {
    json::Array include;
    for (const std::string& name : request.include) include.emplace_back(name);
    body.insert_or_assign("include", json::Value(std::move(include)));
  }
  set_if(body, "stream", request.stream);
  return json::Value(std::move(body));
}

}  // namespace lumivane::core::ai
