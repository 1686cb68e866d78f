#pragma once

// The routing of a chat message that comes without an image, in front of the general
// loop: a local phrase pattern, else the intent router on the decisions service, each
// ending in a direct viewer operation answered with a fixed sentence; a description of
// the displayed image hands a capture to the loop; a search through the scan is stepped
// by the targeted search to its answer; everything else goes to the loop.

#include <expected>
#include <optional>
#include <string>

#include "core/assistant/assistant_records.h"
#include "core/assistant/turn_context.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"

namespace lumivane::core::assistant {

inline constexpr std::string_view kDescribeSuffix =
    "\n\nThe currently displayed image is attached.";
inline constexpr std::size_t kRouterRecentMessages = 6;

// The turn's state that routing reads and may change; lent for the routing task.
struct RoutingState {
  const std::string& message;                         // trimmed
  const std::optional<json::Value>& view;             // the request's
  std::optional<NavigatorOperation>& last_operation;  // the turn's slot
  std::optional<std::string>& attachment;             // a PNG data URL for the loop
  std::string& attachment_suffix;
};

enum class Routed : std::uint8_t { settled, go_to_loop };

// Settled: the exchange is recorded in `conversation` and "done" was emitted. A failure
// ends the turn with it.
core::runtime::Task<std::expected<Routed, AiError>> route_chat_message(
    RoutingState& state, const TurnContext& context, Conversation& conversation,
    core::runtime::StopFlag stop);

}  // namespace lumivane::core::assistant
