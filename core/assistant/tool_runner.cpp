/*
 * Carries one viewer tool call from raw arguments to a JSON answer or a typed failure. The call is
 * validated first, then given to the executor with a cancel object that joins the caller's stop
 * flag and a deadline, and a captured image is folded into the result at the end. A stop reported
 * by the executor is sorted afterwards into a caller's stop or a timeout.
 */
#include "core/assistant/tool_runner.h"

#include <string>
#include <utility>

#include "protocol/text/base64.h"
#include "protocol/text/utf8.h"
#include "protocol/tools/tool_validation.h"
#include "protocol/tools/viewer_tools.h"

namespace lumivane::core::assistant {

namespace {

constexpr std::size_t kViewerErrorUnits = 300;
constexpr std::string_view kCancelled = "Viewer action cancelled.";

std::unexpected<AiError> failure(core::FailureKind kind, std::string text) {
  return std::unexpected(AiError{kind, std::move(text)});
}

}  // namespace

std::chrono::milliseconds table_time_limit(std::string_view name) {
  return std::chrono::milliseconds(tools::viewer_tool_time_limit_ms(name));
}

std::expected<json::Value, AiError> run_viewer_tool(ViewerExecutor& executor, std::string_view name,
                                                    const json::Value& arguments,
                                                    const core::runtime::StopFlag& stop,
                                                    const ToolTimeLimit& time_limit) {
  // A null flag means the caller cannot stop the call. Looking before validation keeps a call that
  // is already stopped from reaching the executor.
  if (stop && stop->load()) return std::unexpected(AiError::stopped());
  auto parsed = tools::parse_viewer_tool(name, arguments);
  if (!parsed) {
    // The model asked for what is not there: either way its call does not read.
    std::string& message = parsed.error().message;
    // An unknown tool's message passes through as it is; a fault in the arguments gets the prefix
    // with the tool's name.
    if (parsed.error().kind == tools::ToolCallFailure::Kind::unknown_tool)
      return failure(core::FailureKind::invalid_data, std::move(message));
    return failure(
        core::FailureKind::invalid_data,
        "Input validation error: Invalid arguments for tool " + std::string(name) + ": " + message);
  }
  // The deadline counts from here, so it covers the executor's wait for the viewer.
  CallCancel cancel(stop, CallCancel::Clock::now() + time_limit(name));
  auto output = executor.execute(name, std::move(parsed->input), cancel);
  cancel.set();
  if (output) return attach_capture_image(std::move(*output));
  if (output.error().kind != core::FailureKind::stopped) {
    return failure(output.error().kind,
                   std::string(text::truncate_utf16(output.error().message, kViewerErrorUnits)));
  }
  // The executor gives the same stopped kind for a caller's stop and for a passed deadline, so the
  // flag decides. When both happened, the caller's stop wins.
  if (stop && stop->load()) return std::unexpected(AiError::stopped());
  // Stopped, but not by the caller: the tool's time limit ended it.
  return failure(core::FailureKind::timed_out, std::string(kCancelled));
}

json::Value attach_capture_image(ViewerOutput output) {
  // Without an image the result is returned as it came, even when it is null or not an object.
  if (!output.image) return std::move(output.result);
  json::Object image;
  image.insert_or_assign("mimeType", json::Value("image/png"));
  image.insert_or_assign("data", json::Value(text::encode_base64(*output.image)));
  if (output.result.kind() == json::Value::Kind::object) {
    output.result.as_object().insert_or_assign("image", json::Value(std::move(image)));
    return std::move(output.result);
  }
  json::Object wrapped;
  wrapped.insert_or_assign("image", json::Value(std::move(image)));
  return json::Value(std::move(wrapped));
}

}  // namespace lumivane::core::assistant
