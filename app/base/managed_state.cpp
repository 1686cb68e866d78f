#include "app/base/managed_state.h"

#include <future>
#include <memory>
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

namespace {

// Returns once the main thread has run what was queued before: it runs its queue in order.
void drain_main_thread(AppHandle& shell) {
  auto drained = std::make_shared<std::promise<void>>();
  std::future<void> done = drained->get_future();
  // A job dropped unrun breaks the promise, which ends the wait as well.
  shell.run_on_main([drained] { drained->set_value(); });
  done.wait();
}

}  // namespace

void ManagedState::end(AppHandle* shell) {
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
  if (shell != nullptr) drain_main_thread(*shell);
  std::unique_ptr<AppState> destroyed;
  {
    std::lock_guard lock(mutex_);
    destroyed = std::move(state_);
  }
}

}  // namespace lumivane::app
