#pragma once

// The operating system's credential store as the secret store uses it: one entry per
// secret, addressed by the service name `kCredentialService` and an account name (the
// secret's key). Implementations must be safe to call from several threads at once.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lumivane::app {

inline constexpr std::string_view kCredentialService = "ai.halvorix.lumivane";
// The account that the availability probe reads; never written.
inline constexpr std::string_view kProbeAccount = "availability-check";

// The one distinction the secret store relies on: no entry exists, or anything else.
enum class CredentialError : std::uint8_t { no_entry, failed };

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::expected<std::string, CredentialError> read(const std::string& account) = 0;
  virtual std::expected<void, CredentialError> write(const std::string& account,
                                                     const std::string& secret) = 0;
  // `no_entry` when there was nothing to remove.
  virtual std::expected<void, CredentialError> remove(const std::string& account) = 0;
  // Ends every call under way as failed, and fails every later one at once: a credential
  // store that never answers cannot hold up the program's end.
  virtual void stop() = 0;
};

}  // namespace lumivane::app
