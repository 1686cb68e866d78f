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

Admission ManagedState::admit() {
  // Counted under the lock, so that the end's wait, which follows the closing, sees it.
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(Refusal::closing);
  if (!state_) return std::unexpected(Refusal::starting);
  auto mark = state_->command_tasks.mark();
  if (!mark) return std::unexpected(Refusal::closing);
  return Admitted{std::move(*mark), state_.get()};
}

bool ManagedState::manage(std::unique_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  if (state_ || closed_) return false;
  state_ = std::move(state);
  return true;
}

void ManagedState::end(const std::function<void()>& drain_main) {
  AppState* ending = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    ending = state_.get();
  }
  if (ending == nullptr) return;
  // Without the lock, and with the state still handed out: what is taken looks it up.
  ending->end_work();
  if (drain_main) drain_main();
  std::unique_ptr<AppState> destroyed;
  {
    std::lock_guard lock(mutex_);
    destroyed = std::move(state_);
  }
}

}  // namespace lumivane::app
