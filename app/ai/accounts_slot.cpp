#include "app/ai/accounts_slot.h"

namespace lumivane::app {

void AccountTasks::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void AccountTasks::ended() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  changed_.notify_all();
}

bool AccountTasks::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return running_ == 0; });
}

AccountsSlot::~AccountsSlot() {
  chatgpt_sign_in.cancel_pending();
  credits_connect.cancel_pending();
  tasks.wait_idle(std::chrono::seconds(5));
}

}  // namespace lumivane::app
