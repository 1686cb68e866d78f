/*
 * Sorts failure kinds by whether the user can act on them, and reads one item ahead for the
 * failure behind an event.
 */
#include "core/ai/stream_failure.h"

namespace lumivane::core::ai {

bool user_can_act_on(core::FailureKind kind) {
  using K = core::FailureKind;
  return kind == K::rate_limited || kind == K::unauthorised || kind == K::unreachable ||
         kind == K::timed_out;
}

core::runtime::Task<std::optional<ModelCallError>> failure_after_event(EventStream& stream) {
  auto next = stream.next();
  std::optional<EventItem> item = co_await next;
  // Reading ahead uses the item up: an ordinary event found here is not handed to the caller.
  if (!item || item->has_value()) co_return std::nullopt;
  co_return std::move(item->error());
}

}  // namespace lumivane::core::ai
