#include "app/voice/voice_commands.h"

#include "app/voice/voice_slots.h"
#include "protocol/events/status.h"
#include "protocol/events/table.h"

namespace lumivane::app {

void voice_set_busy(AppState& state, bool busy) {
  state.voice->busy.store(busy);
}

void stop_voice_session(AppHandle& app, AppState& state) {
  {
    std::lock_guard lock(state.voice->session_mutex);
    if (state.voice->session_stop) {
      (*state.voice->session_stop)->store(true);
      state.voice->session_stop.reset();
    }
  }
  app.emit(events::serialize_voice_event(events::kVoiceEvent, events::voice_event::Level{0}));
  app.emit(events::serialize_voice_event(events::kVoiceEvent, events::voice_event::Interim{""}));
  app.emit(events::serialize_voice_event(events::kVoiceEvent, events::voice_event::Phase{}));
}

}  // namespace lumivane::app
