/*
 * Drives a conversation in rounds: request, streamed reply, tool calls, next request. Each round
 * sends the whole history, passes text deltas to the chat, and keeps the completed response, whose
 * items are cleaned and appended to the history before its function calls run. Each call's answer
 * is appended in turn, so the next request shows the model both the call and its output. A tool
 * failure is told to the model and the loop goes on, whereas a stop or a model failure ends it.
 * The stop flag is read without a null test, so the inputs must carry one.
 */
#include "core/assistant/veltra_loop.h"

#include <utility>

#include "core/ai/json_access.h"
#include "core/ai/stream_failure.h"
#include "core/assistant/assistant_request.h"
#include "core/assistant/tool_output.h"
#include "core/assistant/tool_progress.h"
#include "protocol/json/json.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::assistant {

namespace {

using ai::as_string;
using ai::member;
using ai::string_member;
using events::ToolStatus;

constexpr std::size_t kFailureUnits = 300;

// The default kind, refused, is the one the interrupted replies use; the action limit and a
// missing completion pass their own.
AiError loop_failure(std::string_view text, core::FailureKind kind = core::FailureKind::refused) {
  return AiError{kind, std::string(text)};
}

json::Value text_item(std::string text) {
  json::Object item;
  item.insert_or_assign("type", json::Value("input_text"));
  item.insert_or_assign("text", json::Value(std::move(text)));
  return json::Value(std::move(item));
}

// The output is either an array of input items or, for unreadable arguments, one JSON string.
json::Value call_output(std::string call_id, json::Value output) {
  json::Object item;
  item.insert_or_assign("type", json::Value("function_call_output"));
  item.insert_or_assign("call_id", json::Value(std::move(call_id)));
  item.insert_or_assign("output", std::move(output));
  return json::Value(std::move(item));
}

// Gives empty text when there is no such string, so a call without arguments fails at json::parse
// and is answered as invalid JSON.
std::string member_text(const json::Value& value, std::string_view key) {
  const std::string* text = string_member(value, key);
  return text != nullptr ? *text : std::string();
}

// Removes `key` from every object of the array under `array_key`.
void remove_from_elements(json::Object& item, std::string_view array_key, std::string_view key) {
  json::Value* array = item.find(array_key);
  if (array == nullptr || array->kind() != json::Value::Kind::array) return;
  for (json::Value& element : array->as_array()) {
    if (element.kind() == json::Value::Kind::object) element.as_object().swap_remove(key);
  }
}

// The tool's answer as the input items of its function call output, or the failure
// text, cut to 300 UTF-16 units.
std::expected<json::Value, std::string> tool_items(std::string_view name,
                                                   const json::Value& result) {
  auto parts = viewer_output_to_content(name, result);
  // A failure of either step ends in the same error, so the cut below covers both.
  auto items = parts ? tool_content_to_input_items(*parts) : std::unexpected(parts.error());
  if (!items)
    return std::unexpected(std::string(text::truncate_utf16(items.error(), kFailureUnits)));
  return items;
}

// Runs one function call of a reply; ends the run only on a stop. Every call that ran
// gets its function call output and a "done" or "error" tool event.
std::expected<void, AiError> run_function_call(LoopInputs& in, const json::Value& call) {
  if (in.stop->load()) return std::unexpected(AiError::stopped());
  const std::string call_id = member_text(call, "call_id");
  const std::string name = member_text(call, "name");
  const auto answer = [&](json::Value output, std::optional<std::string> failure) {
    in.history.push_back(call_output(call_id, std::move(output)));
    // A moved-from optional still holds a value, so the status is right whichever argument is
    // evaluated first.
    emit_tool_progress(in.sink, call_id, name, failure ? ToolStatus::error : ToolStatus::done,
                       std::move(failure));
  };
  emit_tool_progress(in.sink, call_id, name, ToolStatus::running, std::nullopt);
  auto arguments = json::parse(member_text(call, "arguments"));
  if (!arguments) {
    json::Object error;
    error.insert_or_assign("error", json::Value(std::string(kInvalidArgumentsText)));
    // The error object is sent as JSON text inside a string. Returning success afterwards keeps
    // the loop going, so the model can read the error and call again.
    answer(json::Value(json::to_json(json::Value(std::move(error)))),
           std::string(kInvalidArgumentsText));
    return {};
  }
  auto result = run_viewer_tool(in.executor, name, *arguments, in.stop, in.time_limit);
  // Returns without `answer`, so a stopped call gets neither an output item nor a closing event.
  if (!result && result.error().kind == core::FailureKind::stopped)
    return std::unexpected(std::move(result.error()));
  // Any other runner failure is reduced to its message here; its kind is not passed on.
  auto items =
      result ? tool_items(name, *result) : std::unexpected(std::move(result.error().message));
  if (!items) {
    // Named first: the model's output and the tool event both carry the text.
    const std::string failure = std::move(items.error());
    answer(json::Value(json::Array{text_item(failure)}), failure);
    return {};
  }
  // Tested after the answer was turned into items, so a result that did not fit leaves the earlier
  // last operation in place.
  if (is_repeatable_operation(name, *arguments)) {
    in.last_operation = NavigatorOperation{call_id, name, *arguments};
  }
  answer(std::move(*items), std::nullopt);
  return {};
}

}  // namespace

json::Array prepare_reply_items_for_input(const json::Array& output) {
  json::Array out;
  for (const json::Value& original : output) {
    if (original.kind() != json::Value::Kind::object) {
      out.push_back(original);
      continue;
    }
    // Works on a copy because the caller still reads its function calls from the original array.
    json::Value copy = original;
    json::Object& item = copy.as_object();
    item.swap_remove("created_by");
    const std::string type = member_text(copy, "type");
    const std::string status = member_text(copy, "status");
    if (type == "message") {
      remove_from_elements(item, "content", "parsed");
    } else if (type == "function_call") {
      item.swap_remove("parsed_arguments");
    } else if (type == "additional_tools") {
      if (!ai::is_text(item.find("role"), "developer")) continue;
    } else if (type == "shell_call_output") {
      remove_from_elements(item, "output", "created_by");
    } else if (type == "computer_call_output") {
      if (ai::is_text(item.find("status"), "failed")) continue;
    } else if (type == "custom_tool_call_output") {
      // An item without a status is kept, and so is a "completed" one, which then loses the
      // member. With "in_progress", for example, the whole item is left out.
      const json::Value* s = item.find("status");
      if (s != nullptr && !ai::is_text(s, "completed")) continue;
      item.swap_remove("status");
    }
    out.push_back(std::move(copy));
  }
  return out;
}

// The pointers lead into `items`, which must outlive them and stay unchanged while they are used.
std::vector<const json::Value*> collect_function_calls(const json::Array& items) {
  std::vector<const json::Value*> calls;
  for (const json::Value& item : items) {
    if (ai::is_text(member(item, "type"), "function_call")) calls.push_back(&item);
  }
  return calls;
}

core::runtime::Task<std::expected<void, AiError>> run_veltra_tool_loop(LoopInputs& in) {
  for (unsigned requests = 0;;) {
    // Tested before each request, so the tools called by the twelfth reply still run; the run then
    // ends with the limit text instead of a thirteenth request.
    if (requests == kMaxModelRequests)
      co_return std::unexpected(loop_failure(kActionLimitText, core::FailureKind::too_large));
    ++requests;
    if (in.stop->load()) co_return std::unexpected(AiError::stopped());

    // The request is built anew from the full history, which by now holds the previous round's
    // calls and outputs.
    auto starting = in.client->stream(
        ai::write_responses_request(build_assistant_request(in.on_device, in.model_id, in.history)),
        in.stop);
    auto opened = co_await starting;
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    std::unique_ptr<ai::EventStream> events = std::move(*opened);

    std::optional<json::Value> completed;
    for (;;) {
      auto next = events->next();
      std::optional<ai::EventItem> item = co_await next;
      if (!item) break;
      // A stream cut short ends as one without its completion event.
      if (!*item && item->error().kind == core::FailureKind::incomplete) break;
      if (!*item) co_return std::unexpected(std::move(item->error()));
      const json::Value& event = **item;
      const std::string type = member_text(event, "type");
      if (type == "response.output_text.delta") {
        // Deltas go to the chat alone; the history takes its text from the completed response.
        if (in.sink) in.sink(events::chat_event::Text{member_text(event, "delta")});
      } else if (type == "response.completed") {
        const json::Value* response = member(event, "response");
        // A completion event without a response still counts as completion: it stores null, so the
        // reply is not reported as incomplete.
        completed = response != nullptr ? *response : json::Value();
      } else if (type == "response.incomplete") {
        co_return std::unexpected(loop_failure(kInterruptedText));
      } else if (type == "error" || type == "response.failed") {
        // A rate limit, a refused key or a lost provider keeps the provider's sentence,
        // so that the user knows what to do; anything else reads as an interruption.
        auto reading = ai::failure_after_event(*events);
        std::optional<AiError> failure = co_await reading;
        if (failure && ai::user_can_act_on(failure->kind))
          co_return std::unexpected(std::move(*failure));
        co_return std::unexpected(loop_failure(kInterruptedText));
      }
    }
    // Lets go of the stream before the tools run, as they may wait long for the viewer.
    events.reset();
    // Reading goes on to the end of the stream even after the completion event, so a cut that
    // comes later does no harm: `completed` is already set.
    if (!completed)
      co_return std::unexpected(loop_failure(kIncompleteText, core::FailureKind::incomplete));

    const json::Array* output = ai::as_array(member(*completed, "output"));
    if (output == nullptr) co_return std::expected<void, AiError>{};
    // Appended before the tools run, so that each function call stands in the history ahead of its
    // output.
    for (json::Value& item : prepare_reply_items_for_input(*output))
      in.history.push_back(std::move(item));
    // These point into `completed`, not into the history, so the outputs pushed while the calls
    // run cannot invalidate them.
    const std::vector<const json::Value*> calls = collect_function_calls(*output);
    if (calls.empty()) co_return std::expected<void, AiError>{};

    // The tools block while the viewer works, so they run on the blocking pool.
    auto running = core::runtime::run_blocking([&in, &calls]() -> std::expected<void, AiError> {
      // One at a time, in order; the first stop skips the calls that remain.
      for (const json::Value* call : calls) {
        if (auto ran = run_function_call(in, *call); !ran) return ran;
      }
      return {};
    });
    auto ran = co_await running;
    // Two layers of failure: the outer one means the blocking job itself failed and becomes an
    // internal error, the inner one is the stop returned by run_function_call.
    if (!ran)
      co_return std::unexpected(AiError{core::FailureKind::internal, std::move(ran.error())});
    if (!*ran) co_return std::unexpected(std::move(ran->error()));
  }
}

}  // namespace lumivane::core::assistant
