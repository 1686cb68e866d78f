#pragma once

// The assistant's slots that the command layer touches.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/assistant/assistant_records.h"
#include "core/assistant/viewer_waits.h"
#include "core/runtime/guarded_mutex.h"
#include "core/runtime/running_job.h"
#include "core/runtime/stop_flag.h"

namespace lumivane::app {

struct ViewerReplyChannel;

// How long a chat job may take once its model client is open. The deadline runs while the
// turn waits on a model or the decisions service, and is held while a viewer tool runs,
// which keeps its own limit (a screening may take 900 s). A test start may shorten both
// deadlines with LUMIVANE_DEV_CHAT_DEADLINE_MS, never lengthen them; tests in the process
// give their own.
struct ChatTimings {
  std::chrono::nanoseconds cloud_deadline = std::chrono::seconds(360);
  std::chrono::nanoseconds on_device_deadline = std::chrono::seconds(900);
  core::assistant::ViewerWaits viewer = {};
};
ChatTimings default_chat_timings();

// Tests only: steps of a chat job that a test slows, or makes throw, to show a race.
struct ChatJobHooks {
  std::function<void()> turn_starting;  // once the model client is open
  std::function<void()> storing;        // between the generation's look and the store
};

struct AssistantSlots {
  // The chat turn's slot under `parent`, which must outlive these slots.
  explicit AssistantSlots(core::runtime::JobNode& parent) : chat_job(parent) {}

  ChatTimings chat_timings = default_chat_timings();

  // Set by `viewer_ready`; tool calls wait for it.
  core::runtime::Signal viewer_ready;
  ChatJobHooks chat_hooks;
  // The conversation the next turn continues. The generation grows by one at every reset;
  // it moves, and is compared with a turn's, only under the conversation's lock, so that a
  // turn stores its conversation only when no reset came since it began.
  std::atomic<std::uint64_t> conversation_generation{0};
  core::runtime::GuardedMutex conversation_mutex;
  core::assistant::Conversation conversation LUMIVANE_GUARDED_BY(conversation_mutex);
  // The source of viewer call ids ("call-1", "call-2", ...), shared by every caller.
  std::atomic<std::uint64_t> viewer_calls{0};
  // The calls sent to the viewer and not yet answered or given up, by call id. The
  // mutex is held only to insert, remove or answer one entry.
  core::runtime::GuardedMutex pending_mutex;
  std::map<std::string, std::shared_ptr<ViewerReplyChannel>, std::less<>> pending_calls
      LUMIVANE_GUARDED_BY(pending_mutex);

  // The running chat turn. Last, so that it ends, stopped and joined, before what it uses.
  core::runtime::RunningJob chat_job;
};

}  // namespace lumivane::app
