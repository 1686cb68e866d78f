#pragma once

// The exchange of one viewer tool call with the page: the call goes out as the event
// "viewer-tool" {id, name, args}, and the viewer answers it once through the command
// `viewer_tool_reply` with the same id. A call that nobody waits for any more is
// withdrawn with "viewer-tool-cancel" {id}. The page's commands reach this only through
// the command channel, which serves the app's own page alone.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "core/assistant/tool_runner.h"
#include "core/assistant/viewer_waits.h"
#include "core/assistant/viewer_executor.h"
#include "protocol/json/value.h"

namespace lumivane::app {

// The longest `image` text a reply may carry: the capture limit of the tool output.
inline constexpr std::size_t kMaxReplyImageChars = 5600000;

// What a reply hands to the waiting call.
struct ViewerReplyMessage {
  std::optional<std::string> error;
  std::optional<std::vector<std::uint8_t>> image;
  std::optional<json::Value> result;
};

// The one-shot channel of one pending call: answered once with a reply, or closed with
// why no reply can come.
struct ViewerReplyChannel {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<ViewerReplyMessage> message;
  std::optional<std::string> closed;

  void answer(ViewerReplyMessage reply);
  void close(std::string why);
};

using core::assistant::ViewerWaits;

// Sends the call and waits for the viewer (see `ViewerExecutor::execute`). Fails with
// "The viewer is still starting. Try again in a moment." when the page has not declared
// its viewer ready in time (nothing is sent), "Viewer action cancelled." when the answer
// does not come within the tool's time limit, the viewer's own error text, or stopped
// when `cancel` is requested. Every call registered and not answered is withdrawn. A call
// whose event does not reach the page fails at once with "Could not reach the viewer: "
// and the reason, one whose page goes with "The viewer closed before answering.".
std::expected<core::assistant::ViewerOutput, core::assistant::AiError> send_viewer_tool(
    AppHandle& app, std::string_view name, json::Value arguments,
    core::assistant::CallCancel& cancel, const ViewerWaits& waits = {});

// The application's executor over `app`, which must outlive it.
std::shared_ptr<core::assistant::ViewerExecutor> make_viewer_executor(AppHandle& app,
                                                                      ViewerWaits waits = {});

// Ends every call waiting on the viewer with "The viewer closed before answering.": the
// page that was to answer them is gone (reloaded, its web process ended, its window
// closed). From any thread.
void close_pending_viewer_calls(AppState& state);

// The command: hands the answer to the waiting call. An unknown, late or repeated id is
// accepted and ignored. Rejects "The capture could not be read." for an image that is
// not canonical base64 or longer than the capture limit; the call then keeps waiting.
std::expected<void, std::string> viewer_tool_reply(AppState& state, std::string id,
                                                   std::optional<json::Value> result,
                                                   std::optional<std::string> error,
                                                   std::optional<std::string> image);

}  // namespace lumivane::app
