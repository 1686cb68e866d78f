#include "app/base/managed_state.h"

#include <utility>

namespace lumivane::app {

AppState* ManagedState::get() const {
  std::lock_guard lock(mutex_);
  return state_.get();
}

bool ManagedState::manage(std::unique_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  if (state_) return false;
  state_ = std::move(state);
  return true;
}

}  // namespace lumivane::app
