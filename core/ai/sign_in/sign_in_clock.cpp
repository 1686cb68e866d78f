/*
 * Reads the wall clock in whole seconds, raising negative values to 0, and hands out one shared
 * clock, built once on the first call.
 */
#include "core/ai/sign_in/sign_in_clock.h"

namespace lumivane::core::ai {

std::int64_t SignInClock::unix_seconds() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::shared_ptr<const SignInClock> system_sign_in_clock() {
  static const auto clock = std::make_shared<const SignInClock>();
  return clock;
}

}  // namespace lumivane::core::ai
