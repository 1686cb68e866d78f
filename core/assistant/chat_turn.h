#pragma once

// One chat turn: the request checked, the conversation kept within its limits, then the
// general model-and-tool loop with the conversation so far as its history. A turn that
// succeeds leaves the new exchange in the job's copy of the conversation and emits
// "done"; a turn that fails leaves the copy as it was and emits no "error" (the chat job
// words every failure).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/assistant/assistant_records.h"
#include "core/assistant/turn_context.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

inline constexpr std::string_view kInvalidRequestText = "Invalid assistant request.";
inline constexpr std::string_view kConversationFullText =
    "This conversation is full. Start a new chat to continue.";
inline constexpr std::string_view kOldImageText =
    "(An image from earlier in the conversation, no longer shown.)";

// Message length after trimming, in UTF-16 code units.
inline constexpr std::size_t kMaxMessageUnits = 8000;
// An image data URL's length in bytes, its prefix included.
inline constexpr std::size_t kMinImageBytes = 23;
inline constexpr std::size_t kMaxImageBytes = 5'500'000;
// When the conversation is full: its exchanges, and the UTF-16 code units of its items
// written as one compact JSON array.
inline constexpr std::uint32_t kMaxExchanges = 24;
inline constexpr std::size_t kMaxConversationUnits = 18'000'000;
// What the history sent to the model on this computer may hold, in the same units.
inline constexpr std::size_t kOnDeviceHistoryUnits = 12'000;

// The message trimmed of white space, or "Invalid assistant request." for a message of
// 0 or more than 8000 units, or an image that is not a PNG data URL of plain base64
// within its length limits.
std::expected<std::string, AiError> validate_chat_request(const ChatRequest& request);

// The UTF-16 code units of the items as one compact JSON array.
std::size_t conversation_units(const json::Array& items);

// 24 exchanges, or items above 18,000,000 units.
bool conversation_is_full(const Conversation& conversation);

// A copy of the item with each "input_image" part of its `content` or `output` array
// replaced by the text part of `kOldImageText`.
json::Value strip_old_images(const json::Value& item);

// The newest items whose images are stripped and whose JSON fits in `budget` units; the
// oldest go first, always cut just before a user message. Empty when not even the last
// user message and what follows it fit.
json::Array fit_conversation_to_budget(const json::Array& items, std::size_t budget);

// Appends one settled exchange: the user's message and the answer, one more exchange,
// and `last_operation` as the conversation's last repeatable operation.
void record_chat_message(Conversation& conversation, std::string message, std::string answer,
                         std::optional<NavigatorOperation> last_operation);

// Answers `request` within `context` (lent for the whole task, like `conversation`,
// which is the job's own copy). `stop` ends it as stopped within about 50 ms.
core::runtime::Task<std::expected<void, AiError>> run_chat_turn(ChatRequest request,
                                                                const TurnContext& context,
                                                                Conversation& conversation,
                                                                core::runtime::StopFlag stop);

}  // namespace lumivane::core::assistant
