#pragma once

// The application state as an application handle keeps it: empty until setup registers
// it, then the same until the shell ends it, which is how the program ends. Safe from any
// thread.
//
// Every command and scheme request comes in through the door (`admit`), which counts it
// in the state's command tasks from the moment it is taken until it has answered. The end
// is one order, whoever calls it: the door closes (nothing new is taken), every command
// and job is stopped and waited for while the whole state is still there, and only then
// is the state destroyed, out of reach: nothing of ours runs while a member goes.

#include <memory>
#include <mutex>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "core/runtime/job_group.h"

namespace lumivane::app {

class ManagedState {
 public:
  ManagedState() = default;
  // Ends the state when the shell has not.
  ~ManagedState();
  ManagedState(const ManagedState&) = delete;
  ManagedState& operator=(const ManagedState&) = delete;

  // The state while it is whole: null before it is registered and from the moment it
  // starts to be destroyed. Only work the door took reaches it during the end's wait.
  AppState* get() const;
  // Takes one command or request in: its count in the state's command tasks, held until
  // it has answered; refused before the state is registered and once the door has closed.
  Admission admit();
  // Registers `state`; a state once registered is never replaced, since its holders keep
  // using it: a later call answers false and drops `state`.
  bool manage(std::unique_ptr<AppState> state);
  // Closes the door, stops and waits for every command, task and job of the state, waits
  // until the main thread of `shell` (when given) has run everything queued there, so
  // that nothing queued runs after the state, then destroys the state. The shell's
  // handle, and its main thread, must outlive the call.
  void end(AppHandle* shell = nullptr);

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<AppState> state_;
  bool closed_ = false;
};

}  // namespace lumivane::app
