// Reads arbitrary bytes as a provider's event stream, cut into pieces of varying size,
// and puts the events through a stream translation. The first byte picks the translation
// (the Responses pass-through, chat completions plain or in Gemini's dialect, Anthropic),
// the second how the body is cut. The events read must not depend on the cutting, every
// event written must be valid UTF-8, and a failure must be the last item handed out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ai/anthropic/stream.h"
#include "core/ai/chat_completions/stream.h"
#include "core/ai/responses_client.h"
#include "core/ai/sse/sse_reader.h"
#include "protocol/json/json.h"
#include "protocol/text/utf8.h"

using namespace lumivane;
using namespace lumivane::core::ai;

namespace {

std::string item_text(const SseItem& item) {
  if (item) return json::to_json(*item);
  return item.error().kind == core::FailureKind::stopped ? "stopped"
                                                         : "error: " + item.error().message;
}

std::vector<SseItem> read_all(std::span<const std::uint8_t> body, unsigned cut_seed) {
  SseReader reader;
  std::vector<SseItem> items;
  std::uint32_t state = cut_seed * 2654435761u + 1;
  std::size_t at = 0;
  while (at < body.size()) {
    state = state * 1103515245u + 12345u;
    const std::size_t n =
        std::min<std::size_t>(body.size() - at, 1 + (state >> 16) % (cut_seed % 23 + 1));
    reader.feed(body.subspan(at, n));
    at += n;
    while (reader.has_item()) items.push_back(reader.take());
  }
  reader.end();
  while (reader.has_item()) items.push_back(reader.take());
  return items;
}

std::unique_ptr<StreamTranslator> translator(std::uint8_t pick) {
  switch (pick % 4) {
    case 0:
      return responses_passthrough();
    case 1:
      return chat_stream_translator(false);
    case 2:
      return chat_stream_translator(true);
    default:
      return anthropic_stream_translator();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> body(data + 2, size - 2);
  const std::vector<SseItem> whole = read_all(body, 0);
  const std::vector<SseItem> cut = read_all(body, data[1]);
  if (whole.size() != cut.size()) std::abort();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (item_text(whole[i]) != item_text(cut[i])) std::abort();
  }

  auto t = translator(data[0]);
  std::vector<EventItem> out;
  for (const SseItem& item : cut) {
    if (t->finished()) break;
    t->on_item(item);
    while (t->has_output()) out.push_back(t->take());
  }
  if (!t->finished()) t->on_end(data[0] & 0x80);
  while (t->has_output()) out.push_back(t->take());
  if (!t->finished()) std::abort();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!out[i]) {
      if (i + 1 != out.size() || !text::is_valid_utf8(out[i].error().message)) std::abort();
    } else if (!text::is_valid_utf8(json::to_json(*out[i]))) {
      std::abort();
    }
  }
  return 0;
}
