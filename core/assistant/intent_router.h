#pragma once

// The intent router: one decisions request that asks which single viewer operation the
// message wants among those that make sense for the current view, whether it asks for
// several at once, and the target of each offered operation that needs one; its answers
// become the route the chat turn follows.

#include <expected>
#include <string>
#include <vector>

#include "core/ai/decisions/client.h"
#include "core/assistant/route_builders.h"
#include "core/assistant/viewer_executor.h"
#include "core/assistant/viewer_view.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"

namespace lumivane::core::assistant {

// What one routing request asks.
struct RouterRequest {
  json::Value context;
  std::vector<ai::DecisionQuestion> questions;  // operation, compound, then the targets
  std::vector<std::string> operations;          // the offered operation names
};

RouterRequest build_router_request(const std::string& message,
                                   const std::vector<std::string>& recent_conversation,
                                   const ViewerView& view);

// The route the answers give; a malformed operation answer is the failure text.
std::expected<NavigatorRoute, std::string> read_router_answers(const RouterRequest& request,
                                                               const std::string& message,
                                                               const ai::Decision& decision);

// `decider` and `view` are lent for the call. The decisions call's failure is returned
// unchanged; a malformed operation answer fails with its sentence.
core::runtime::Task<std::expected<NavigatorRoute, AiError>> route_navigator_intent(
    const ai::Decider& decider, std::string message, std::vector<std::string> recent_conversation,
    ViewerView view, core::runtime::StopFlag stop);

}  // namespace lumivane::core::assistant
