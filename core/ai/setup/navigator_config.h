#pragma once

// Whether the assistant's navigator has a decisions service, and which: from the
// effective settings and the assistant's resolved configuration. None means the
// navigator is off. Pure; the decisions client refuses to send a key over anything but
// https or loopback, whatever address this gives.

#include <optional>
#include <string>

#include "core/ai/decisions/client.h"
#include "core/ai/setup/ai_config.h"

namespace lumivane::core::ai {

inline constexpr std::string_view kDefaultDecisionsModel = "gpt-6-luna";
inline constexpr std::string_view kDefaultNavigatorModel = "pravix/olvo-1.13";
inline constexpr std::string_view kDefaultPravixModel = "olvo-latest";

std::optional<DecisionsConfig> resolve_navigator_config(
    const AiConfig& config, const AiSettings& settings,
    const ProviderEndpoints& endpoints = builtin_provider_endpoints());

// The choice among OpenAI, Pravix and OpenRouter by `NAVIGATOR_PROVIDER` and the keys.
std::optional<DecisionsConfig> navigator_config_from_settings(
    const AiSettings& settings, const ProviderEndpoints& endpoints = builtin_provider_endpoints());

DecisionsConfig openrouter_navigator_config(
    const AiSettings& settings, std::string api_key,
    const ProviderEndpoints& endpoints = builtin_provider_endpoints());

void drop_non_openai_navigator_keys(AiSettings& settings);
void drop_non_openrouter_navigator_keys(AiSettings& settings);

}  // namespace lumivane::core::ai
