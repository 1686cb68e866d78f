#pragma once

// The Secret Service (the desktop's keyring, through libsecret) as the credential store.

#include <memory>

#include "app/secrets/credential_store.h"

namespace lumivane::app {

// Items of the schema "ai.halvorix.lumivane" with the attributes `service` (always
// `kCredentialService`) and `account`, stored in the default collection. Without a
// session bus or a keyring every call fails, which puts the secret store in file mode.
std::shared_ptr<CredentialStore> make_secret_service_store();

}  // namespace lumivane::app
