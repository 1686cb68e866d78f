#include "app/base/managed_state.h"

#include <utility>

namespace lumivane::app {

ManagedState::~ManagedState() {
  end();
}

AppState* ManagedState::get() const {
  std::lock_guard lock(mutex_);
  return state_.get();
}

bool ManagedState::manage(std::unique_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  if (state_ || ended_) return false;
  state_ = std::move(state);
  return true;
}

void ManagedState::end() {
  AppState* ending = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    ending = state_.get();
  }
  // Without the lock: what ends with the state may look it up.
  delete ending;
  std::lock_guard lock(mutex_);
  (void)state_.release();
}

}  // namespace lumivane::app
