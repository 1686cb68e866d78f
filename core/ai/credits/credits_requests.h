#pragma once

// The gateway requests of the credits account: the code exchange of a connection, the
// account and plan reads and the revocation of this computer's key, each ended by the
// stop of the job that makes it. None changes stored state; the callers decide what to
// keep.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/credits/credits_account.h"
#include "core/net/client.h"

namespace lumivane::core::ai {

// The answer of the code exchange; only `access_key` is stored.
struct CreditsKey {
  std::string access_key;
  std::string key_id;
  std::string device_name;
  std::string email;
  friend bool operator==(const CreditsKey&, const CreditsKey&) = default;
};

// The key in the code exchange's answer of `status` and `body`, or the sentence for a
// refusal or an answer without one.
std::expected<CreditsKey, std::string> read_credits_key_answer(int status, std::string_view body);

// POST "/connect/token" with the code, the verifier and the redirect address.
std::expected<CreditsKey, std::string> exchange_credits_code(const core::net::HttpClient& client,
                                                             std::string_view gateway,
                                                             std::string_view code,
                                                             std::string_view code_verifier,
                                                             std::string_view redirect_uri,
                                                             const core::net::ExchangeStop& stop);

// Why an account read failed: the gateway no longer takes the key, or a sentence.
struct CreditsError {
  bool rejected = false;
  std::string text;  // empty when rejected
  friend bool operator==(const CreditsError&, const CreditsError&) = default;
};

inline constexpr std::string_view kCreditsDisconnected =
    "This computer is no longer connected to Lumivane Credits. Connect it again.";

// GET "/key" with the access key.
std::expected<CreditsAccount, CreditsError> fetch_credits_account(
    const core::net::HttpClient& client, std::string_view gateway, std::string_view access_key,
    const core::net::ExchangeStop& stop);

// GET "/plan", without authorisation.
std::expected<CreditsPlan, std::string> read_credits_plan(const core::net::HttpClient& client,
                                                          std::string_view gateway,
                                                          const core::net::ExchangeStop& stop);

// DELETE "/key" with the access key; none when the gateway confirmed (or does not know
// the key), else why it did not.
std::optional<std::string> revoke_credits_key(const core::net::HttpClient& client,
                                              std::string_view gateway, std::string_view access_key,
                                              const core::net::ExchangeStop& stop);

}  // namespace lumivane::core::ai
