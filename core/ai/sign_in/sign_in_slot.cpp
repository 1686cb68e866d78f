/*
 * Keeps at most one sign-in pending: a newer one cancels the older through its stop flag, and the
 * generation number keeps a late finisher from removing its successor.
 */
#include "core/ai/sign_in/sign_in_slot.h"

#include <utility>

namespace lumivane::core::ai {

bool SignInSlot::cancel_pending() {
  std::optional<core::runtime::StopFlag> taken;
  {
    std::lock_guard lock(mutex);
    taken = std::exchange(stop, std::nullopt);
  }
  if (taken) (*taken)->store(true);
  return taken.has_value();
}

bool SignInSlot::pending() {
  std::lock_guard lock(mutex);
  return stop.has_value();
}

bool SignInSlot::register_newest(std::uint64_t new_generation,
                                 const core::runtime::StopFlag& flag) {
  std::optional<core::runtime::StopFlag> displaced;
  {
    std::lock_guard lock(mutex);
    // With 5 pending, a late 4 is refused and cancelled, while 6 passes and displaces 5.
    if (stop && generation > new_generation) {
      flag->store(true);
      return false;
    }
    displaced = std::exchange(stop, flag);
    generation = new_generation;
  }
  // Registering the same flag again must not cancel its own sign-in.
  if (displaced && *displaced != flag) (*displaced)->store(true);
  return true;
}

bool SignInSlot::release(std::uint64_t own_generation) {
  std::lock_guard lock(mutex);
  if (!stop || generation != own_generation) return false;
  stop.reset();
  return true;
}

}  // namespace lumivane::core::ai
