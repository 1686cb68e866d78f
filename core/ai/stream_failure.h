#pragma once

// What a failure event inside a streamed answer means for the user. The Responses
// passthrough delivers a failed reply as its "error" or "response.failed" event followed
// at once by the failure it read from it (its kind and the provider's sentence), so a
// reader that stops at the event can still say what the provider said.

#include <optional>

#include "core/ai/model_client.h"
#include "core/runtime/task.h"

namespace lumivane::core::ai {

// Whether the user can do something about the failure: wait out a rate limit, fix a key
// or sign-in, check the connection, or try again later.
bool user_can_act_on(core::FailureKind kind);

// Called right after `stream` gave a failure event: the failure item that follows it,
// when the next item is one; none otherwise (the stream must then not be read again when
// it ended).
core::runtime::Task<std::optional<ModelCallError>> failure_after_event(EventStream& stream);

}  // namespace lumivane::core::ai
