#pragma once

// The application state as an application handle keeps it: empty until setup registers
// it, then the same until the shell ends it, which is how the program ends. Safe from any
// thread.

#include <memory>
#include <mutex>

#include "app/base/app_state.h"

namespace lumivane::app {

class ManagedState {
 public:
  ManagedState() = default;
  // Ends the state when the shell has not.
  ~ManagedState();
  ManagedState(const ManagedState&) = delete;
  ManagedState& operator=(const ManagedState&) = delete;

  // The state, or null before it is registered and once it has ended.
  AppState* get() const;
  // Registers `state`; a state once registered is never replaced, since its holders keep
  // using it: a later call answers false and drops `state`.
  bool manage(std::unique_ptr<AppState> state);
  // Destroys the state: each job's owner stops and joins it, the jobs before what they
  // use. The state stays registered while it ends, so that the jobs and tasks still
  // ending find it; then `get` answers null. The shell's handle must outlive the call.
  void end();

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<AppState> state_;
  bool ended_ = false;
};

}  // namespace lumivane::app
