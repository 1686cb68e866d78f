#pragma once

// Server-sent events cut out of a response body. The reader knows nothing of any
// provider's event types: each event with data gives one item, the event's data parsed
// as one JSON value, or a failure when it is not JSON. Bytes go in as they arrive, in
// pieces of any size; the items come out in order.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/model_client.h"

namespace lumivane::core::ai {

using SseItem = ModelResult<json::Value>;

// The most bytes one event may hold before the reader gives up on the stream (a
// provider that never sends a blank line would otherwise grow the buffer for as long as
// the response lasts).
inline constexpr std::size_t kMaxSseEventBytes = 16u << 20;

inline constexpr std::string_view kUnreadableEventText =
    "The AI provider sent a response that could not be read.";
inline constexpr std::string_view kOversizedEventText =
    "The AI provider sent an event larger than 16 MiB, so the answer was not read further.";

class SseReader {
 public:
  explicit SseReader(std::size_t max_event_bytes = kMaxSseEventBytes)
      : max_event_bytes_(max_event_bytes) {}

  // The next bytes of the body; every event they complete is cut and queued.
  void feed(std::span<const std::uint8_t> bytes);
  // The body ended: a last event without its blank line is still read.
  void end();
  // The body failed (queued: a failure of `kind`, "The AI connection was interrupted: "
  // and `client_text`), or the stop flag ended it (queued: `stopped`). Bytes left in the
  // buffer are dropped.
  void fail(core::FailureKind kind, const std::string& client_text);
  void stop();

  bool has_item() const { return !queue_.empty(); }
  SseItem take();
  // No more bytes are read once this holds.
  bool finished() const { return finished_; }
  // Whether an event whose data was "[DONE]" came by (it gives no item).
  bool saw_done() const { return saw_done_; }

 private:
  void cut_events();
  void read_event(std::string_view bytes);

  std::size_t max_event_bytes_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // no event separator starts before this offset
  std::deque<SseItem> queue_;
  bool finished_ = false;
  bool saw_done_ = false;
};

// The data values of one event's text, in order: the rest of each line that starts with
// "data:", less one leading space. Lines end at a line feed, a carriage return before it
// removed; every other line is ignored.
std::vector<std::string> read_sse_data(std::string_view event);

}  // namespace lumivane::core::ai
