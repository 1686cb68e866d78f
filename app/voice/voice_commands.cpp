#include "app/voice/voice_commands.h"

namespace lumivane::app {

void voice_set_busy(AppState& state, bool busy) {
  state.voice.busy.store(busy);
}

}  // namespace lumivane::app
