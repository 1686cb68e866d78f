#pragma once

// Voice mode's slots of the application state: the busy flag, the session generation,
// the running session's stop flag and the cache of what the page was last told.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/stop_flag.h"
#include "protocol/events/app_status.h"

namespace lumivane::app {

struct VoiceSlots {
  VoiceSlots() = default;
  VoiceSlots(const VoiceSlots&) = delete;
  VoiceSlots& operator=(const VoiceSlots&) = delete;
  // Stops the running session and waits, briefly, for the session tasks that use these
  // slots to end.
  ~VoiceSlots();

  // Stored by `voice_set_busy`, read by the running session; shared so that a session
  // task never outlives what it reads.
  const std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
  // Moved on by every start, stop and pause; only the session of the current one is heard.
  std::atomic<std::uint64_t> generation{0};
  // Held while the generation moves, and by a session's event from its look at the
  // generation to its emit.
  std::mutex generation_mutex;
  // The stop flag of the session started last, present while it runs.
  std::mutex session_mutex;
  std::optional<core::runtime::StopFlag> session_stop;
  // What the page was last told.
  std::mutex cache_mutex;
  events::VoicePhase phase = events::VoicePhase::off;
  std::string error;
  std::string interim;
  // The session tasks started and not yet ended.
  std::mutex tasks_mutex;
  std::condition_variable tasks_ended;
  int tasks = 0;
};

}  // namespace lumivane::app
