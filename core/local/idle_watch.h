#pragma once

// The idle watchdog of the local servers: once a minute it stops a server that nobody
// has used for longer than its kind's limit, and removes one whose process has ended.
// A server with a lease is never stopped, however long ago it was last used.

#include <chrono>
#include <functional>
#include <stop_token>
#include <vector>

#include "core/local/local_servers.h"

namespace lumivane::core::local {

inline constexpr std::chrono::seconds kAssistantIdleLimit{900};
inline constexpr std::chrono::seconds kSegmentationIdleLimit{300};
inline constexpr std::chrono::seconds kIdleCheckPeriod{60};

// One check at `now`: the kinds whose server it took out, assistant first, each also
// reported on standard error as "local model server stopped after idling: <kind>".
std::vector<PackKind> stop_idle_servers(LocalServers& servers, SteadyClock::time_point now);

// Checks every `period` (the first check one period after the start) until `stop`.
void watch_local_model_idle(LocalServers& servers, std::stop_token stop,
                            std::chrono::nanoseconds period = kIdleCheckPeriod);

}  // namespace lumivane::core::local
