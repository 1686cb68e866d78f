#pragma once

// Voice mode's slots of the application state: the busy flag, the session generation,
// the running session's job and the cache of what the page was last told.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/guarded_mutex.h"
#include "core/runtime/running_job.h"
#include "protocol/events/app_status.h"

namespace lumivane::app {

struct VoiceSlots {
  // The session's slot under `parent`, which must outlive these slots.
  explicit VoiceSlots(core::runtime::JobNode& parent) : session_job(parent) {}
  VoiceSlots(const VoiceSlots&) = delete;
  VoiceSlots& operator=(const VoiceSlots&) = delete;
  // Stops the running session and waits for every session that uses these slots to end.
  ~VoiceSlots();

  // Stored by `voice_set_busy`, read by the running session; shared so that a session
  // task never outlives what it reads.
  const std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
  // Moved on by every start, stop and pause, on the main thread; only the session of the
  // current one is heard.
  std::atomic<std::uint64_t> generation{0};
  // What the page was last told.
  core::runtime::GuardedMutex cache_mutex;
  events::VoicePhase phase LUMIVANE_GUARDED_BY(cache_mutex) = events::VoicePhase::off;
  std::string error LUMIVANE_GUARDED_BY(cache_mutex);
  std::string interim LUMIVANE_GUARDED_BY(cache_mutex);
  // The session started last, held while it runs and until a stop lets it go; every
  // session started and not yet ended is joined. Last, so that it ends before the rest.
  core::runtime::RunningJob session_job;
};

}  // namespace lumivane::app
