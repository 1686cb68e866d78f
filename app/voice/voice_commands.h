#pragma once

// Voice mode's commands and its one event, "voice-event": every way in and out of voice
// mode. The session itself is core/voice's; this area starts it on a thread of the
// blocking pool and hears only the session of the current generation.

#include <cstdint>
#include <expected>
#include <string>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "protocol/events/app_status.h"
#include "protocol/events/status.h"

namespace lumivane::app {

struct VoiceSlots;

// Starts a new session, ending any older one. Refused in local mode and without an
// Audrix API key; any later failure arrives as phase "error".
std::expected<void, std::string> voice_start(AppHandle& app, AppState& state);
// End the session (also when none runs) and tell the page: level 0, no interim text,
// then phase "off" or "asleep". Never fail.
void voice_stop(AppHandle& app, AppState& state);
void voice_pause(AppHandle& app, AppState& state);
events::VoiceStatus voice_status(AppState& state);
void voice_set_busy(AppState& state, bool busy);

// Takes the running session's stop flag out and sets it, then moves the generation on;
// answers the new generation.
std::uint64_t stop_voice_session(VoiceSlots& voice);

// Updates the cache, then sends the event.
void emit_voice_event(VoiceSlots& voice, AppHandle& app, events::VoiceEvent event);

}  // namespace lumivane::app
