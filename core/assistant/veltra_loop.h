#pragma once

// The assistant's general model-and-tool loop: it sends the conversation to the model,
// streams the model's text to the chat, runs the viewer tools the model calls one at a
// time in the order listed, hands each result back as a function call output and asks
// again, until the model answers without a tool call or twelve requests were made.

#include <expected>
#include <optional>
#include <string>

#include "core/ai/model_client.h"
#include "core/assistant/assistant_records.h"
#include "core/assistant/tool_runner.h"
#include "core/assistant/viewer_executor.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

inline constexpr unsigned kMaxModelRequests = 12;
inline constexpr std::string_view kActionLimitText =
    "AI reached the action limit for one message. You can continue with another request.";
inline constexpr std::string_view kIncompleteText =
    "AI did not return a complete response. Please try again.";
inline constexpr std::string_view kInterruptedText =
    "AI\u2019s response was interrupted. Please try again or shorten your request.";
inline constexpr std::string_view kInvalidArgumentsText = "The tool arguments were not valid JSON.";

// What one run works with, lent by the turn for the whole run. `history` ends with the
// user's new message; the loop appends each reply's items and the function call outputs.
// `last_operation` is replaced by each successful repeatable call.
struct LoopInputs {
  ai::ModelClientHandle client;
  std::string model_id;
  ViewerExecutor& executor;
  const ChatEventSink& sink;
  json::Array& history;
  std::optional<NavigatorOperation>& last_operation;
  core::runtime::StopFlag stop;
  bool on_device = false;
  ToolTimeLimit time_limit = table_time_limit;
};

// Success once the model answered without a tool call; the client's or the tool
// runner's failure unchanged, the stopped case, or one of the texts above. `inputs` and
// what it refers to must outlive the task.
core::runtime::Task<std::expected<void, AiError>> run_veltra_tool_loop(LoopInputs& inputs);

// Copies of a reply's output items as the next request may carry them: without the
// members the provider adds for its own clients, and without items it does not take back.
json::Array prepare_reply_items_for_input(const json::Array& output);

// The items of type "function_call", in order.
std::vector<const json::Value*> collect_function_calls(const json::Array& items);

}  // namespace lumivane::core::assistant
