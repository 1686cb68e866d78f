#pragma once

// The AI setup status: everything the page's AI setup screen shows, computed afresh from
// the effective settings, the ChatGPT sign-in, the local packs and the credits
// account's last answers. It holds whether a key is set, never a key.

#include "app/base/app_state.h"
#include "protocol/ai/setup_status.h"

namespace lumivane::app {

// Never fails and changes nothing; takes the state's slot locks one at a time.
::lumivane::ai::AiSetupStatus build_ai_setup_status(AppState& state);

// The command: the status.
::lumivane::ai::AiSetupStatus ai_setup_get(AppState& state);

}  // namespace lumivane::app
