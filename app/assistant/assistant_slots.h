#pragma once

// The assistant's slots that the command layer touches.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/assistant/assistant_records.h"
#include "core/assistant/viewer_waits.h"
#include "core/runtime/stop_flag.h"

namespace lumivane::app {

struct ViewerReplyChannel;

// How long a chat job may take once its model client is open. On the cloud the longest
// tool limit a turn can wait on (a screening, 900 s) comes on top of the 360 s a turn
// gets for its model requests, so that a long tool ends as its own time-out and not as
// the job's. Tests give shorter ones.
struct ChatTimings {
  std::chrono::nanoseconds cloud_deadline;
  std::chrono::nanoseconds on_device_deadline = std::chrono::seconds(900);
  core::assistant::ViewerWaits viewer = {};
};
ChatTimings default_chat_timings();

struct AssistantSlots {
  ChatTimings chat_timings = default_chat_timings();

  // Set by `viewer_ready`; tool calls wait for it.
  core::runtime::Signal viewer_ready;
  // The stop flag of the running chat turn, present while a turn runs.
  std::mutex chat_mutex;
  std::optional<core::runtime::StopFlag> chat_stop;
  // The conversation the next turn continues. The generation grows by one at every reset,
  // before the conversation's lock is taken.
  std::atomic<std::uint64_t> conversation_generation{0};
  std::mutex conversation_mutex;
  core::assistant::Conversation conversation;
  // The source of viewer call ids ("call-1", "call-2", ...), shared by every caller.
  std::atomic<std::uint64_t> viewer_calls{0};
  // The calls sent to the viewer and not yet answered or given up, by call id. The
  // mutex is held only to insert, remove or answer one entry.
  std::mutex pending_mutex;
  std::map<std::string, std::shared_ptr<ViewerReplyChannel>, std::less<>> pending_calls;
};

}  // namespace lumivane::app
