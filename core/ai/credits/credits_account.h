#pragma once

// The credits account as the gateway reports it, its price plan, and the texts the
// program shows for them: the one-line account summary and the sentences for the
// gateway's refusals of model requests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/model_client.h"
#include "protocol/json/value.h"

namespace lumivane::core::ai {

struct CreditsAccount {
  std::string kind = "access_key";
  std::string label;
  std::string email;
  std::string plan_state;
  std::optional<std::string> renews_at;
  std::optional<std::string> ends_at;
  std::optional<std::uint64_t> remaining;
  std::optional<std::uint64_t> period_credits;
  std::optional<std::string> period_end;
  bool low = false;
  std::optional<std::uint32_t> used_percent;  // 0 to 100
  friend bool operator==(const CreditsAccount&, const CreditsAccount&) = default;
};

struct CreditsPlan {
  std::string name = "Lumivane Credits";
  std::string price_label;
  std::uint64_t credits_per_period = 0;
  bool available = false;
  friend bool operator==(const CreditsPlan&, const CreditsPlan&) = default;
};

// Members of the wrong type take their defaults; a value that is not an object gives
// the record with every default.
CreditsAccount parse_credits_account(const json::Value& answer);
CreditsPlan parse_credits_plan(const json::Value& answer);

// An RFC 3339 date and time as the local date "March 5, 2026"; none when it does not
// parse.
std::optional<std::string> format_credits_date(std::string_view text);

// "Connected to Lumivane Credits" with the account's details, as one line.
std::string credits_status_line(const CreditsAccount& account);

// The failure of the gateway's refusal of a model request: a lost connection of this
// computer is `unauthorised`, spent or missing credits `refused`, credits held by
// running requests `rate_limited`; any other answer is `map_provider_error`'s.
ModelCallError map_credits_error(std::uint16_t status, std::string_view body);

}  // namespace lumivane::core::ai
