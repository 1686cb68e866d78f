#pragma once

// The one road by which a viewer tool call reaches the viewer and comes back. No tool
// runs in the back end: an executor hands the call to the page and waits for its answer.
// The chat and the MCP server each hold one; the application's executor is in
// app/assistant/viewer_round_trip.h.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ai/model_client.h"
#include "core/assistant/call_cancel.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

// The failure of an AI step: its kind, and one sentence for the user (none for the
// stopped case, "Cancelled." when shown). The model clients' failure is the same value.
using AiError = ai::ModelCallError;

// The viewer's successful answer: its result (null when it sent none) and the image it
// captured, as bytes.
struct ViewerOutput {
  json::Value result;
  std::optional<std::vector<std::uint8_t>> image;
};

class ViewerExecutor {
 public:
  virtual ~ViewerExecutor() = default;
  // Hands one validated call to the viewer and blocks until it answers, or until
  // `cancel.requested()` turns true (looked at every 50 ms), which ends it as stopped.
  // Safe from any thread; several calls may wait at once. `cancel` outlives the call.
  virtual std::expected<ViewerOutput, AiError> execute(std::string_view name, json::Value arguments,
                                                       CallCancel& cancel) = 0;
};

}  // namespace lumivane::core::assistant
