#pragma once

// The neutral model request as a record, and its one writer. Every kind of request fills
// the fields it needs; the writer puts the top-level keys in the one order that every
// provider's translation and its tests read, so no builder spells or orders a key itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/responses.h"
#include "protocol/json/value.h"

namespace lumivane::core::ai {

// `reasoning`: how much the model thinks before it answers ("low", "medium").
struct ResponsesReasoning {
  std::string effort;
};

// An absent field is left out of the body. `input` holds input items and `tools`
// function tool definitions in the Responses form, and `text` the answer format object
// ({`format`}), as the providers' translations read them.
struct ResponsesRequest {
  std::string model;
  std::optional<std::string> instructions;
  json::Array input;
  std::optional<json::Array> tools;
  std::optional<bool> parallel_tool_calls;
  std::optional<json::Value> text;
  std::optional<ResponsesReasoning> reasoning;
  std::optional<std::uint64_t> max_output_tokens;
  std::optional<bool> store;
  std::vector<std::string> include;  // left out when empty
  std::optional<bool> stream;
};

// The body in the order `model`, `instructions`, `input`, `tools`, `parallel_tool_calls`,
// `text`, `reasoning`, `max_output_tokens`, `store`, `include`, `stream`.
ResponsesBody write_responses_request(const ResponsesRequest& request);

}  // namespace lumivane::core::ai
