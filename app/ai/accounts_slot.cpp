#include "app/ai/accounts_slot.h"

namespace lumivane::app {

AccountsSlot::AccountsSlot(core::runtime::JobNode& parent)
    : tasks(parent), sign_ins_cancel(tasks.link([this] {
        chatgpt_sign_in.cancel_pending();
        credits_connect.cancel_pending();
      })) {}

AccountsSlot::~AccountsSlot() {
  chatgpt_sign_in.cancel_pending();
  credits_connect.cancel_pending();
  // The tasks' destructor waits for the rest.
}

}  // namespace lumivane::app
