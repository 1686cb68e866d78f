#pragma once

// The application state as an application handle keeps it: empty until setup registers
// it, then the same for the rest of the process. Safe from any thread.

#include <memory>
#include <mutex>

#include "app/base/app_state.h"

namespace lumivane::app {

class ManagedState {
 public:
  // The state, or null before it is registered.
  AppState* get() const;
  // Registers `state`; a state once registered is never replaced, since its holders keep
  // using it: a later call answers false and drops `state`.
  bool manage(std::unique_ptr<AppState> state);

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<AppState> state_;
};

}  // namespace lumivane::app
