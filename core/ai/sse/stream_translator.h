#pragma once

// What turns the items of a provider's event stream into the Responses events that
// callers read. A translator is fed one source item at a time and queues what it makes;
// once it has finished, its source is not read again.

#include <deque>

#include "core/ai/model_client.h"
#include "core/ai/sse/sse_reader.h"

namespace lumivane::core::ai {

class StreamTranslator {
 public:
  virtual ~StreamTranslator() = default;

  // The data of one event.
  virtual void on_event(const json::Value& data) = 0;
  // The end of the source. `saw_done` tells whether the provider sent its "[DONE]" mark.
  virtual void on_end(bool saw_done) = 0;
  // A failure item of the source; it ends the translation.
  void on_failure(ModelCallError error) { fail(std::move(error)); }

  bool has_output() const { return !output_.empty(); }
  EventItem take() {
    EventItem item = std::move(output_.front());
    output_.pop_front();
    return item;
  }
  bool finished() const { return finished_; }

  // Feeds one item of an SSE reader.
  void on_item(SseItem item) {
    if (item) {
      on_event(*item);
    } else {
      on_failure(std::move(item.error()));
    }
  }

 protected:
  void emit(ResponsesEvent event) { output_.push_back(std::move(event)); }
  void fail(ModelCallError error) {
    output_.push_back(std::unexpected(std::move(error)));
    finished_ = true;
  }
  void finish() { finished_ = true; }

 private:
  std::deque<EventItem> output_;
  bool finished_ = false;
};

// "The AI connection was interrupted before the response was complete.", the sentence of
// a stream that ends before its completion event (kind `incomplete`).
inline constexpr std::string_view kInterruptedBeforeCompleteText =
    "The AI connection was interrupted before the response was complete.";

}  // namespace lumivane::core::ai
