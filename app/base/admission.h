#pragma once

// The door's answer to whatever comes in (a command, a scheme request, an MCP tool call,
// a callback queued for the main thread): one rule, by kind. Once the program has begun
// to end, everything is refused, and its caller answers with the refusal's sentence
// ("Lumivane is closing."; an MCP tool call then ends as cancelled), or goes on without
// the state. Before the state is registered, each door does this with its refusal:
//  - a command (app/top/dispatcher.h) runs uncounted and with no state, so that a command
//    that needs none answers, and one that needs it is rejected naming the state;
//  - a scheme request is answered 503 "Lumivane is still starting.";
//  - a viewer tool call answers that the viewer is still starting;
//  - a callback goes on without the state (a drop's paths are shown, not offered; a voice
//    event is dropped).
// What is taken is counted in the state's command tasks while its `Admitted` is held, so
// that the end waits for it, and is handed the state it may use meanwhile.

#include <expected>
#include <string_view>

#include "core/runtime/job_group.h"

namespace lumivane::app {

struct AppState;

// The answers to a command or request that comes before the state is there, or once the
// program has begun to end.
inline constexpr std::string_view kStartingText = "Lumivane is still starting.";
inline constexpr std::string_view kClosingText = "Lumivane is closing.";

enum class Refusal { starting, closing };

inline std::string_view refusal_text(Refusal refusal) {
  return refusal == Refusal::starting ? kStartingText : kClosingText;
}

struct Admitted {
  core::runtime::JobGroup::Mark mark;
  AppState* state;  // whole until the mark is let go
  // Counts the work out now.
  void release() { mark.release(); }
};

using Admission = std::expected<Admitted, Refusal>;

}  // namespace lumivane::app
