#pragma once

// The records that the assistant's steps pass around: the conversation the next turn
// continues, the viewer operations the assistant chooses itself, the request a turn
// gets, the navigator's limits and the sink of chat events.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/events/chat.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

// One viewer tool call that the assistant makes itself. Its id is "nav_" and 8 hex
// digits (`new_nav_id`), "nav_capture", or the model's call id of a stored repeat.
struct NavigatorOperation {
  std::string id;
  std::string name;      // a viewer tool's name
  json::Value arguments;  // an object whose members keep the order they were set in
};

// The conversation the next turn continues; not persisted.
struct Conversation {
  std::vector<json::Value> items;  // in the Responses input form
  std::optional<NavigatorOperation> last_repeatable_operation;
  std::uint32_t exchanges = 0;  // turns completed since the last clear
};

// What `chat_send` hands to the turn.
struct ChatRequest {
  std::string message;
  std::optional<std::string> image;  // a PNG data URL
  std::optional<json::Value> view;    // the viewer state sent with the message
};

struct NavigatorLimits {
  std::optional<std::uint32_t> max_steps;
  std::optional<std::uint32_t> max_reviews;
};

// Sends one chat event to the page; a failure to send is the sink's concern.
using ChatEventSink = std::function<void(const events::ChatEvent&)>;

// "nav_" and the first 8 characters of a random version-4 UUID: 12 characters.
std::string new_nav_id();

// Whether repeating the operation makes sense: an undo or redo, a step to the next or
// previous image, a zoom in or out or a rotation.
bool is_repeatable_operation(std::string_view name, const json::Value& arguments);

}  // namespace lumivane::core::assistant
