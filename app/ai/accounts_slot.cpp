#include "app/ai/accounts_slot.h"

namespace lumivane::app {

AccountsSlot::~AccountsSlot() {
  chatgpt_sign_in.cancel_pending();
  credits_connect.cancel_pending();
  // The tasks' destructor waits for the rest.
}

}  // namespace lumivane::app
