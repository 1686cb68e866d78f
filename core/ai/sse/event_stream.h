#pragma once

// The event stream of a streamed model call: the provider's response body, cut into
// events by an SSE reader while the caller's stop flag is watched, and put through a
// translator. Dropping the stream ends the transfer and closes the response.

#include <memory>

#include "core/ai/model_client.h"
#include "core/ai/sse/stream_translator.h"
#include "core/ai/transport/stoppable_request.h"

namespace lumivane::core::ai {

// The SSE items of a response, pulled one at a time (blocking): an item, or none once
// the body has ended and every item was handed out. Waits for bytes only when no item
// is queued, so a stop is seen only while waiting.
class SseEventSource {
 public:
  SseEventSource(ProviderResponse response, core::runtime::StopFlag stop)
      : response_(std::move(response)), stop_(std::move(stop)) {}

  std::optional<SseItem> next();
  bool saw_done() const { return reader_.saw_done(); }

 private:
  ProviderResponse response_;
  core::runtime::StopFlag stop_;
  SseReader reader_;
};

// `open_event_stream`: the stream of `translator`'s output over the response's events.
std::unique_ptr<EventStream> open_event_stream(ProviderResponse response,
                                               core::runtime::StopFlag stop,
                                               std::unique_ptr<StreamTranslator> translator);

// `send_stoppable_request`, then `open_event_stream` over its response.
core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> send_streaming_request(
    core::net::HttpClient client, core::net::Request request, core::runtime::StopFlag stop,
    std::unique_ptr<StreamTranslator> translator);

// One step of a translated stream (blocking): the next output item, or none at the end.
std::optional<EventItem> translated_stream_step(SseEventSource& source,
                                                StreamTranslator& translator);

}  // namespace lumivane::core::ai
