/*
 * Carries one tool call to the page's viewer and blocks the calling thread until a reply, a close,
 * the deadline or a stop ends the wait. The sender files a channel under a fresh id in the shared
 * pending map, sends the event and sleeps on that channel; a reply or the loss of the page takes
 * the channel out of the map on another thread and wakes the sleeper. An entry leaves the map
 * once, under pending_mutex, so those two cannot both take the same call. The map's lock and a
 * channel's lock are never held together.
 */
#include "app/assistant/viewer_round_trip.h"

#include <algorithm>
#include <utility>

#include "app/assistant/assistant_slots.h"
#include "protocol/events/chat.h"
#include "protocol/events/table.h"
#include "protocol/text/base64.h"

namespace lumivane::app {

namespace {

using core::assistant::AiError;
using core::assistant::CallCancel;
using core::assistant::ViewerOutput;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotReady = "The viewer is still starting. Try again in a moment.";
constexpr std::string_view kTimedOut = "Viewer action cancelled.";
constexpr std::string_view kUnreadableCapture = "The capture could not be read.";
// Ends in a colon and a space because the delivery's failure text is appended to it.
constexpr std::string_view kUnreachable = "Could not reach the viewer: ";
constexpr std::string_view kClosed = "The viewer closed before answering.";

// The page has no viewer to take the call yet.
AiError not_ready() {
  return {core::FailureKind::unreachable, std::string(kNotReady)};
}

// Waits for the viewer to be ready; false when it was not within the wait or the call
// was given up meanwhile (then `stopped` tells which).
bool wait_until_ready(AppState& state, CallCancel& cancel, const std::atomic<bool>& ending,
                      std::chrono::nanoseconds wait, bool& stopped) {
  const Clock::time_point until = Clock::now() + wait;
  while (!state.assistant->viewer_ready.is_set()) {
    // Tested before the time limit, so a stop that coincides with the end of the wait is reported
    // as stopped, not as a viewer still starting.
    if (cancel.requested() || ending.load()) {
      stopped = true;
      return false;
    }
    const Clock::time_point now = Clock::now();
    if (now >= until) return false;
    state.assistant->viewer_ready.wait_for(
        std::min<Clock::duration>(core::runtime::kStopPollInterval, until - now));
  }
  return true;
}

// Removes the call's entry on every way out; when the entry was still there nobody
// answered, so the page is told to drop the call.
class PendingCallGuard {
 public:
  PendingCallGuard(AppHandle& app, AppState& state, std::string id)
      : app_(app), state_(state), id_(std::move(id)) {}
  // A copy would erase the same id when it died, and so withdraw a call that is still waiting.
  PendingCallGuard(const PendingCallGuard&) = delete;
  PendingCallGuard& operator=(const PendingCallGuard&) = delete;
  ~PendingCallGuard() {
    bool was_pending = false;
    {
      // The inner scope drops the lock before the event is emitted, so the map is not blocked
      // while the handle works.
      core::runtime::GuardedLock lock(state_.assistant->pending_mutex);
      was_pending = state_.assistant->pending_calls.erase(id_) > 0;
    }
    if (was_pending) {
      app_.emit(events::serialize_viewer_tool_cancel(events::kViewerToolCancel, id_));
    }
  }

 private:
  AppHandle& app_;
  AppState& state_;
  std::string id_;
};

class AppViewerExecutor final : public core::assistant::ViewerExecutor {
 public:
  AppViewerExecutor(AppHandle& app, ViewerWaits waits) : app_(app), waits_(std::move(waits)) {}
  std::expected<ViewerOutput, AiError> execute(std::string_view name, json::Value arguments,
                                               CallCancel& cancel) override {
    return send_viewer_tool(app_, name, std::move(arguments), cancel, waits_);
  }

 private:
  AppHandle& app_;
  ViewerWaits waits_;
};

}  // namespace

std::expected<ViewerOutput, AiError> send_viewer_tool(AppHandle& app, std::string_view name,
                                                      json::Value arguments, CallCancel& cancel,
                                                      const ViewerWaits& waits) {
  if (cancel.requested()) return std::unexpected(AiError::stopped());
  // Every call comes in through the door, an MCP agent's as the assistant's: none starts
  // once the program is ending, and the end waits for those it took.
  Admission admitted = app.admit();
  if (!admitted) {
    if (admitted.error() == Refusal::starting) return std::unexpected(not_ready());
    return std::unexpected(AiError{core::FailureKind::stopped, std::string(kClosingText)});
  }
  // The state stays whole only while the mark in `admitted` is held. That object is declared
  // before the guard below and so outlives it, which lets the guard's destructor still use the
  // state.
  AppState* state = admitted->state;
  const core::runtime::StopFlag& ending = admitted->mark.stop_flag();
  bool stopped = false;
  if (!wait_until_ready(*state, cancel, *ending, waits.ready_wait, stopped)) {
    if (stopped) return std::unexpected(AiError::stopped());
    return std::unexpected(not_ready());
  }

  // fetch_add returns the value before the increment, so a counter at 4 gives "call-5", and
  // concurrent calls get different ids.
  std::string id = "call-" + std::to_string(state->assistant->viewer_calls.fetch_add(1) + 1);
  auto channel = std::make_shared<ViewerReplyChannel>();
  {
    core::runtime::GuardedLock lock(state->assistant->pending_mutex);
    state->assistant->pending_calls.emplace(id, channel);
  }
  // Registered before the event goes out, so an answer that comes at once finds it.
  PendingCallGuard guard(app, *state, id);
  app.deliver(events::serialize_viewer_tool_call(events::kViewerTool,
                                                 {id, std::string(name), std::move(arguments)}),
              [weak = std::weak_ptr(channel)](std::optional<std::string> failure) {
                if (!failure) return;
                if (auto undelivered = weak.lock())
                  undelivered->close(std::string(kUnreachable) + *failure);
              });

  // The readiness wait does not count against the tool's own limit.
  const Clock::time_point deadline = Clock::now() + waits.time_limit(name);
  // Locked only after deliver has returned: the default deliver runs its answer on this very
  // thread, and a failure reported there would lock this mutex in close. Being declared after the
  // guard, the lock is also released before the guard takes pending_mutex.
  std::unique_lock lock(channel->mutex);
  // The message is looked at first on each pass, so a reply that is already there wins over a
  // passed deadline or a stop.
  while (!channel->message) {
    if (channel->closed)
      return std::unexpected(AiError{core::FailureKind::unreachable, *channel->closed});
    const Clock::time_point now = Clock::now();
    if (now >= deadline)
      return std::unexpected(AiError{core::FailureKind::timed_out, std::string(kTimedOut)});
    if (cancel.requested() || ending->load()) return std::unexpected(AiError::stopped());
    // An answer or a close wakes this at once, but a stop is seen only by polling, hence the cap
    // on each sleep. With less than one interval left, the sleep shrinks to what remains until the
    // deadline.
    channel->arrived.wait_for(
        lock, std::min<Clock::duration>(core::runtime::kStopPollInterval, deadline - now));
  }
  ViewerReplyMessage reply = std::move(*channel->message);
  lock.unlock();
  // The viewer answered with a failure of its own.
  if (reply.error)
    return std::unexpected(AiError{core::FailureKind::refused, std::move(*reply.error)});
  // A reply with neither error nor result still counts as success and yields a default-built
  // value.
  return ViewerOutput{reply.result ? std::move(*reply.result) : json::Value(),
                      std::move(reply.image)};
}

void ViewerReplyChannel::answer(ViewerReplyMessage reply) {
  {
    std::lock_guard lock(mutex);
    // The first outcome stands: a close after an answer, or the reverse, changes nothing.
    if (message || closed) return;
    message = std::move(reply);
  }
  arrived.notify_all();
}

void ViewerReplyChannel::close(std::string why) {
  {
    std::lock_guard lock(mutex);
    if (message || closed) return;
    closed = std::move(why);
  }
  arrived.notify_all();
}

void close_pending_viewer_calls(AppState& state) {
  // The entries are swapped out under the lock and closed after it. With its entry gone, a waiting
  // call's guard sends no cancel event.
  decltype(state.assistant->pending_calls) gone;
  {
    core::runtime::GuardedLock lock(state.assistant->pending_mutex);
    gone.swap(state.assistant->pending_calls);
  }
  for (auto& [id, channel] : gone) channel->close(std::string(kClosed));
}

std::shared_ptr<core::assistant::ViewerExecutor> make_viewer_executor(AppHandle& app,
                                                                      ViewerWaits waits) {
  return std::make_shared<AppViewerExecutor>(app, std::move(waits));
}

std::expected<void, std::string> viewer_tool_reply(AppState& state, std::string id,
                                                   std::optional<json::Value> result,
                                                   std::optional<std::string> error,
                                                   std::optional<std::string> image) {
  std::optional<std::vector<std::uint8_t>> bytes;
  // Checked before the entry is taken, so a rejected image leaves the call pending. The length
  // test spares decoding overlong text: 5600000 characters pass, 5600001 do not.
  if (image) {
    if (image->size() > kMaxReplyImageChars) {
      return std::unexpected(std::string(kUnreadableCapture));
    }
    bytes = text::decode_base64(*image);
    if (!bytes) return std::unexpected(std::string(kUnreadableCapture));
  }
  std::shared_ptr<ViewerReplyChannel> channel;
  {
    core::runtime::GuardedLock lock(state.assistant->pending_mutex);
    auto entry = state.assistant->pending_calls.find(id);
    if (entry == state.assistant->pending_calls.end()) return {};
    channel = std::move(entry->second);
    // Erasing here makes a second reply with this id find nothing, while the waiting thread's own
    // reference keeps the channel alive.
    state.assistant->pending_calls.erase(entry);
  }
  channel->answer(ViewerReplyMessage{std::move(error), std::move(bytes), std::move(result)});
  return {};
}

}  // namespace lumivane::app
