#pragma once

// The one interface of every model connection.
//
// How calls run: both operations are tasks (core/runtime/task.h) that the caller awaits
// on the worker pool. A client does its network waits as blocking work on the blocking
// pool and watches the caller's stop flag every 50 ms (core::runtime::kStopPollInterval)
// meanwhile, so a stop ends the call within about one period and drops its connection.
// A stream is pulled: each `next` is a task that resumes with the next item once it is
// there, and nothing runs for the stream between two calls of `next` except the
// transfer that fills it. One consumer drives a stream; several tasks may call one
// client at once, since a client holds nothing that a call changes.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/ai/responses.h"
#include "core/failure/failure.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"

namespace lumivane::core::ai {

// The failure of a model call: its kind, which callers branch on (retry a rate limit, ask
// for a new sign-in, tell a time-out from a stop), and one text for the user, a sentence
// possibly followed by the provider's own detail in parentheses. The stopped case
// (`ModelCallError::stopped()`) carries no text: each caller reports its own stopped
// message.
using ModelCallError = core::Failure;

template <class T>
using ModelResult = std::expected<T, ModelCallError>;

// One item of an event stream.
using EventItem = ModelResult<ResponsesEvent>;

// A streamed answer, owned by whoever reads it. Dropping it at any point ends the
// transfer behind it and closes the response.
class EventStream {
 public:
  virtual ~EventStream() = default;
  // The next item, or none once the stream has ended. A stream ends after its last
  // event, after a failure item, or after the `Stopped` item; `next` must not be called
  // again once it answered none.
  virtual core::runtime::Task<std::optional<EventItem>> next() = 0;
};

class ModelClient {
 public:
  virtual ~ModelClient() = default;

  // Sends one request and waits for the whole answer. The call owns `request` and may
  // change it before sending; `stop` is shared with the caller, who may set it at any
  // time.
  virtual core::runtime::Task<ModelResult<ResponsesReply>> complete(
      ResponsesBody request, core::runtime::StopFlag stop) const = 0;

  // Sends one request for a streamed answer. Fails before any stream exists when the
  // provider refuses the call; the stream keeps its own share of `stop`, so a stop
  // still ends it after `stream` has answered.
  virtual core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> stream(
      ResponsesBody request, core::runtime::StopFlag stop) const = 0;
};

// Clients are built once by a factory and shared by every task that calls them; a caller
// keeps its handle until the call, and any stream it opened, has ended.
using ModelClientHandle = std::shared_ptr<const ModelClient>;

}  // namespace lumivane::core::ai
