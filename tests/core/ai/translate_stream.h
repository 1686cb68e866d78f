#pragma once

// Runs a stream translator over event data given as JSON texts, as its source would
// feed it, and gives its output as texts (see call_runner.h).

#include <string>
#include <string_view>
#include <vector>

#include "core/ai/sse/stream_translator.h"
#include "tests/core/ai/call_runner.h"
#include "tests/core/ai/json_text.h"

namespace lumivane::core::ai::testing {

inline std::vector<std::string> translate(StreamTranslator& t,
                                          const std::vector<std::string_view>& events,
                                          bool saw_done = true) {
  std::vector<std::string> out;
  const auto take_all = [&] {
    while (t.has_output()) out.push_back(item_text(t.take()));
  };
  for (std::string_view e : events) {
    if (t.finished()) break;  // a finished translation reads no further
    t.on_event(J(e));
    take_all();
  }
  if (!t.finished()) t.on_end(saw_done);
  take_all();
  return out;
}

// The `response` of a terminal event text.
inline json::Value reply_of(const std::string& terminal_text) {
  json::Value event = J(terminal_text);
  const json::Value* reply = event.as_object().find("response");
  return reply ? *reply : json::Value();
}

}  // namespace lumivane::core::ai::testing
