#pragma once

// Runs model-call tasks to their end from a test's thread, and reads streams whole.

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/ai/model_client.h"
#include "protocol/json/json.h"
#include "tests/support/run_task.h"

namespace lumivane::core::ai::testing {

using ::lumivane::testing::run;

inline core::runtime::Task<std::vector<EventItem>> drain_task(EventStream& stream) {
  std::vector<EventItem> items;
  for (;;) {
    auto step = stream.next();
    std::optional<EventItem> item = co_await step;
    if (!item) break;
    items.push_back(std::move(*item));
  }
  co_return items;
}

inline std::vector<EventItem> drain(EventStream& stream) {
  return run(drain_task(stream));
}

// An item as a short text: the event's compact JSON, or "error: " and the failure's text,
// or "stopped".
inline std::string item_text(const EventItem& item) {
  if (item) return json::to_json(*item);
  if (item.error().kind == core::FailureKind::stopped) return "stopped";
  return "error: " + item.error().message;
}

inline std::vector<std::string> item_texts(const std::vector<EventItem>& items) {
  std::vector<std::string> texts;
  for (const EventItem& item : items) texts.push_back(item_text(item));
  return texts;
}

}  // namespace lumivane::core::ai::testing
