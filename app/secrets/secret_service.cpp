/*
 * Keeps secrets in the desktop's keyring through libsecret's blocking calls, one item per account
 * under a fixed service name. Reading, writing and removing address an item by the same schema and
 * the same two attributes, so what one stores the others find. Each call reduces its outcome to a
 * value, `no_entry` or `failed`. They share one cancellable, through which `stop` can interrupt
 * them from another thread.
 */
#include "app/secrets/secret_service.h"

#include <libsecret/secret.h>

namespace lumivane::app {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    // Zeroed first, because libsecret takes the first attribute without a name as the end of the
    // list.
    SecretSchema made{};
    made.name = "ai.halvorix.lumivane";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &s;
}

const std::string& service() {
  // Kept as a string because libsecret needs a NUL-terminated pointer, which a string view does
  // not promise.
  static const std::string s(kCredentialService);
  return s;
}

// The library's error texts are not passed on: they may quote what was asked for, and
// the secret store reports no credential-store failure to anyone.
bool clear_error(GError*& error) {
  // Noted before the clearing, which frees the error and sets the pointer to null.
  const bool failed = error != nullptr;
  g_clear_error(&error);
  return failed;
}

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore() = default;
  ~SecretServiceStore() override { g_object_unref(cancellable_); }
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  // The cancellable is never reset, so calls that start after this fail too.
  void stop() override { g_cancellable_cancel(cancellable_); }

  std::expected<std::string, CredentialError> read(const std::string& account) override {
    GError* error = nullptr;
    gchar* password =
        secret_password_lookup_sync(schema(), cancellable_, &error, "service", service().c_str(),
                                    "account", account.c_str(), nullptr);
    if (clear_error(error)) {
      if (password != nullptr) secret_password_free(password);
      return std::unexpected(CredentialError::failed);
    }
    // Null without an error is how libsecret reports that no item matches.
    if (password == nullptr) return std::unexpected(CredentialError::no_entry);
    // Copied out before the library's buffer is freed.
    std::string text(password);
    secret_password_free(password);
    return text;
  }

  std::expected<void, CredentialError> write(const std::string& account,
                                             const std::string& secret) override {
    // The library takes C strings; a secret it would cut short is kept in the file.
    if (secret.find('\0') != std::string::npos) return std::unexpected(CredentialError::failed);
    GError* error = nullptr;
    const std::string label = "Lumivane: " + account;
    // An item with the same attributes is replaced, so writing an account again leaves one entry.
    // The label is only for display and plays no part in lookups.
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancellable_, &error,
        "service", service().c_str(), "account", account.c_str(), nullptr);
    if (clear_error(error) || !stored) return std::unexpected(CredentialError::failed);
    return {};
  }

  std::expected<void, CredentialError> remove(const std::string& account) override {
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(schema(), cancellable_, &error, "service", service().c_str(),
                                   "account", account.c_str(), nullptr);
    if (clear_error(error)) return std::unexpected(CredentialError::failed);
    // The error has to be ruled out first, since the call also returns false when it fails. False
    // alone means that nothing matched.
    if (!removed) return std::unexpected(CredentialError::no_entry);
    return {};
  }

 private:
  // Shared by every call: cancelled once, by `stop`, it ends them all.
  GCancellable* const cancellable_ = g_cancellable_new();
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace lumivane::app
