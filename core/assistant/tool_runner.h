#pragma once

// The runner of every viewer tool call the back end makes, for the chat and for the MCP
// server alike: it validates the call against the tool's schema, hands it to a viewer
// executor and waits for the answer within the tool's time limit or until the caller's
// stop flag is set. It blocks the calling thread (a blocking-pool thread, or a thread of
// the MCP server) while the viewer works.

#include <chrono>
#include <expected>
#include <functional>
#include <string_view>

#include "core/assistant/viewer_executor.h"
#include "core/runtime/stop_flag.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

// How long a call of the named tool may take; the tool table's limits unless a test
// gives shorter ones.
using ToolTimeLimit = std::function<std::chrono::milliseconds(std::string_view name)>;
std::chrono::milliseconds table_time_limit(std::string_view name);

// The viewer's answer with any captured image folded in under `image`; or the failure
// ("Unknown viewer tool." and "Input validation error: Invalid arguments for tool
// <name>: ..." as `invalid_data`, "Viewer action cancelled." after the time limit as
// `timed_out`, the viewer's own error of its kind, cut to 300 UTF-16 units); or the
// stopped case when `stop` was set. The arguments
// the viewer gets are the validated ones. The call cancel flag handed to the executor is
// set on every way out.
std::expected<json::Value, AiError> run_viewer_tool(
    ViewerExecutor& executor, std::string_view name, const json::Value& arguments,
    const core::runtime::StopFlag& stop, const ToolTimeLimit& time_limit = table_time_limit);

// The output's result, with the image as {"mimeType":"image/png","data":base64} under the
// key `image` of a result object (in place when the key exists, else last); a result
// that is not an object is replaced by {"image": ...}.
json::Value attach_capture_image(ViewerOutput output);

}  // namespace lumivane::core::assistant
