#pragma once

// The request of every model request of the assistant's general loop, in the
// provider-neutral Responses form: the model id, the system prompt, the conversation so
// far, the viewer tools the model may call and the generation settings. Cloud providers
// get the full prompt and every tool offered to the chat; the model server on this
// computer gets the shorter on-device form (on_device_request.h).

#include <string_view>

#include "core/ai/responses_request.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

// `model`, `instructions` (the cloud prompt), `input` (copies of `items`, in order),
// `tools` (`collect_function_tools`), `parallel_tool_calls` false, `reasoning`
// {`effort` "medium"}, `max_output_tokens` 5000, `store` false, `include`
// ["reasoning.encrypted_content"] and `stream` true, in that order.
ai::ResponsesRequest build_cloud_assistant_request(std::string_view model,
                                                   const json::Array& items);

// The on-device form when `on_device`, else the cloud form.
ai::ResponsesRequest build_assistant_request(bool on_device, std::string_view model,
                                             const json::Array& items);

// The cloud system prompt: eleven lines, no line feed at the end.
std::string_view cloud_system_prompt();

}  // namespace lumivane::core::assistant
