/*
 * Gathers body bytes in one buffer, cuts it at blank lines and queues one parsed JSON value or
 * failure per event with data. Bytes go from feed through cut_events to read_event, and the caller
 * drains the queue with take. Every ending sets finished_, after which feed, end, fail and stop do
 * nothing, while items already queued can still be taken.
 */
#include "core/ai/sse/sse_reader.h"

#include "protocol/json/json.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::ai {

std::vector<std::string> read_sse_data(std::string_view event) {
  std::vector<std::string> values;
  while (!event.empty()) {
    const std::size_t end = event.find('\n');
    std::string_view line = event.substr(0, end);
    event = end == std::string_view::npos ? std::string_view() : event.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("data:")) continue;
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    values.emplace_back(line);
  }
  return values;
}

void SseReader::feed(std::span<const std::uint8_t> bytes) {
  if (finished_) return;
  buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  cut_events();
  // Measured after cutting, so only the bytes of a still incomplete event count towards the limit.
  if (!finished_ && buffer_.size() > max_event_bytes_) {
    buffer_.clear();
    finished_ = true;
    queue_.push_back(std::unexpected(
        ModelCallError{core::FailureKind::too_large, std::string(kOversizedEventText)}));
  }
}

void SseReader::end() {
  if (finished_) return;
  finished_ = true;
  // The added line feeds complete a last event that lacks its blank line: "data: 1" becomes "data:
  // 1\n\n" and is cut like the others.
  buffer_ += "\n\n";
  cut_events();
  buffer_.clear();
}

void SseReader::fail(core::FailureKind kind, const std::string& client_text) {
  if (finished_) return;
  finished_ = true;
  buffer_.clear();
  queue_.push_back(
      std::unexpected(ModelCallError{kind, "The AI connection was interrupted: " + client_text}));
}

void SseReader::stop() {
  if (finished_) return;
  finished_ = true;
  buffer_.clear();
  queue_.push_back(std::unexpected(ModelCallError::stopped()));
}

// The queue must not be empty, so callers check has_item first.
SseItem SseReader::take() {
  SseItem item = std::move(queue_.front());
  queue_.pop_front();
  return item;
}

void SseReader::cut_events() {
  std::size_t start = 0;  // of the bytes not yet cut
  std::size_t pos = scanned_;
  for (;;) {
    const std::size_t lf = buffer_.find('\n', pos);
    if (lf == std::string::npos || lf + 1 >= buffer_.size()) {
      // A line feed at the very end may yet start a separator.
      scanned_ = (lf == std::string::npos ? buffer_.size() : lf);
      break;
    }
    // In "a\r\n\r\nb" the line feed is at 2 and the separator is 3 bytes long, so the next event
    // starts at 5. The carriage return at 1 stays in the event, and read_sse_data strips it.
    std::size_t separator = 0;
    if (buffer_[lf + 1] == '\n') {
      separator = 2;
    } else if (buffer_[lf + 1] == '\r') {
      if (lf + 2 >= buffer_.size()) {
        scanned_ = lf;  // wait for the byte after the carriage return
        break;
      }
      if (buffer_[lf + 2] == '\n') separator = 3;
    }
    if (separator == 0) {
      pos = lf + 1;
      continue;
    }
    read_event(std::string_view(buffer_).substr(start, lf - start));
    start = lf + separator;
    pos = start;
  }
  // The cut events are erased in one go, and scanned_ moves back with the bytes it points into.
  if (start > 0) {
    buffer_.erase(0, start);
    scanned_ -= start;
  }
}

void SseReader::read_event(std::string_view bytes) {
  const std::string text = text::clean_utf8(bytes);
  const std::vector<std::string> values = read_sse_data(text);
  // An event made only of comments or other fields gives no item.
  if (values.empty()) return;
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += values[i];
  }
  // The mark is caught before parsing, since it is not JSON and would be queued as a failure. It
  // does not finish the reader.
  if (text::trim_white_space(joined) == "[DONE]") {
    saw_done_ = true;
    return;
  }
  auto value = json::parse(joined);
  if (value) {
    queue_.push_back(std::move(*value));
  } else {
    queue_.push_back(std::unexpected(
        ModelCallError{core::FailureKind::invalid_data, std::string(kUnreadableEventText)}));
  }
}

}  // namespace lumivane::core::ai
