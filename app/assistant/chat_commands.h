#pragma once

// The chat with the assistant: `chat_send` starts one chat job, which opens the model
// client, runs one turn against the stop flag and a deadline, reports the end as
// "chat-event" events and always finishes with one "chat-idle"; `chat_status` tells the
// page about the assistant's configuration; `chat_clear` starts a new conversation.

#include <expected>
#include <optional>
#include <string>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "app/settings/settings_hooks.h"
#include "core/assistant/assistant_records.h"
#include "protocol/ai/setup_status.h"
#include "protocol/json/value.h"

namespace lumivane::app {

inline constexpr std::string_view kChatBusyText =
    "AI is still answering. Stop it or wait for it to finish.";
inline constexpr std::string_view kClearWhileBusyText =
    "Stop the response before starting a new chat.";
inline constexpr std::string_view kChatStoppedText = "The response was stopped.";
inline constexpr std::string_view kChatTimedOutText =
    "The response took too long and was stopped. Try a smaller request.";

// Starts the job and answers at once; rejects with the configuration's sentence (AI off,
// no key or sign-in, no local model) or `kChatBusyText`. The message and the image are
// checked by the turn.
std::expected<void, std::string> chat_send(AppHandle& app, AppState& state, std::string message,
                                           std::optional<std::string> image,
                                           std::optional<json::Value> view);

::lumivane::ai::ChatStatus chat_status(AppState& state);

// Rejects with `kClearWhileBusyText` while a job runs.
std::expected<void, std::string> chat_clear(AppState& state);

// `NAVIGATOR_MAX_STEPS` and `NAVIGATOR_MAX_REVIEWS`, each when it reads (trimmed) as an
// unsigned 32-bit number above 0, with an optional "+".
core::assistant::NavigatorLimits read_navigator_limits(const EffectiveSettings& settings);

}  // namespace lumivane::app
