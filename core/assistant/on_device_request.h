#pragma once

// The assistant's request for the model server on this computer, in the Responses
// form: a short system prompt, the conversation items, ten viewer tools with short
// descriptions and simpler schemas, and a small output budget. The warm-up of the local
// server sends the same request with one item, so that the server reads the same
// instructions it will see later.

#include <optional>
#include <string_view>

#include "core/ai/responses_request.h"
#include "protocol/json/value.h"
#include "protocol/tools/viewer_tools.h"

namespace lumivane::core::assistant {

// {`type` "function", `name`, `description`, `parameters` (the parsed input schema,
// `$schema` included), `strict` true} for one row of the tool table.
json::Value function_tool_definition(const tools::ViewerToolSpec& tool);

// One definition per row of the built-in table that is not hidden from the chat, in
// table order.
json::Array collect_function_tools();

// The on-device version of one definition: the short description, the on-device list of
// structures for `segment_anatomy`, and no top-level `$schema`; none for a tool that is
// not offered on the device or a definition of another shape.
std::optional<json::Value> adapt_tools_for_on_device_model(const json::Value& definition);

// `model`, `instructions` (the on-device prompt), `input` (copies of `items`, in order),
// `tools` (the ten adapted definitions), `parallel_tool_calls` false, `max_output_tokens`
// 1500 and `stream` true, in that order.
ai::ResponsesRequest build_on_device_assistant_request(std::string_view model,
                                                       const json::Array& items);

// The on-device system prompt: six lines, no line feed at the end.
std::string_view on_device_system_prompt();

}  // namespace lumivane::core::assistant
