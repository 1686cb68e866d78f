#pragma once

// The built-in table of the user's settings: 27 rows, each a key (also the name of the
// environment variable that overrides it), a kind, the heading the page shows it under,
// its texts and, for a choice, the allowed values. The order is part of the contract:
// the settings status lists secrets and overrides in table order, and the effective
// configuration reads the secrets in it.

#include <optional>
#include <span>
#include <string_view>

#include "protocol/ai/sources.h"

namespace lumivane::app {

enum class SettingKind : unsigned char { text, secret, choice };

// One allowed value of a choice setting. The first choice of every choice row has the
// empty value: the state in which nothing is stored.
struct SettingChoice {
  std::string_view value;
  std::string_view label;
};

// What follows a change of a setting, in the order `settings_put` runs it; each names
// a hook of `SettingsHooks`. A row that nothing follows is only stored.
struct SettingFollowers {
  // Before the write: the provider in use is read, to tell afterwards whether it changed.
  bool reads_provider = false;
  // Before the write: the automatic model and provider are pinned.
  bool pins_ai_choice = false;
  // After the write, in this order.
  bool restarts_mcp_server = false;
  bool applies_ai_mode = false;
  // The AI source whose key the setting is: a new value makes the model fit it.
  std::optional<ai::AiSource> fits_model_to = std::nullopt;
  bool clears_ai_caches = false;
  bool resets_chat = false;
};

struct SettingDef {
  SettingKind kind = SettingKind::text;
  std::span<const SettingChoice> choices;  // empty unless a choice
  std::string_view key;
  std::string_view group;
  std::string_view label;
  std::string_view help;
  std::optional<std::string_view> placeholder;
  SettingFollowers followers;
};

// The heading of the AI settings (rows 1 to 11), each of which the AI setup follows.
inline constexpr std::string_view kAiSettingsGroup = "AI";

// The address of the credits gateway when `HALVORIX_AI_URL` is empty, as the help text
// and placeholder of that row show it.
inline constexpr std::string_view kDefaultCreditsGatewayUrl = "https://api.halvorix.ai/api/ai/v1";

// The 27 rows, in order.
std::span<const SettingDef> setting_defs();

// The row whose key equals `key` byte for byte; none for any other text.
const SettingDef* find_setting(std::string_view key);

// The 18 keys that only the environment sets; they reach the effective configuration
// like overrides but are not settings the page shows.
std::span<const std::string_view> environment_only_keys();

// The keys whose environment variables hold a secret: the secret rows in table order,
// then the keys only the environment sets that are secrets.
std::span<const std::string_view> secret_environment_keys();

}  // namespace lumivane::app
