#pragma once

// The checks every AI feature makes before it talks to a model: the configuration of
// the effective settings, ready for a model call, or the sentence saying what to set up.

#include <expected>
#include <string>

#include "app/settings/settings_hooks.h"
#include "core/ai/setup/ai_config.h"

namespace lumivane::app {

// The configuration of `settings`, with the state's provider addresses.
std::expected<core::ai::AiConfig, std::string> resolve_ai_config_of(
    AppState& state, const EffectiveSettings& settings);

// Resolves the effective settings; in local mode puts the assistant pack that will run
// into `model`, `review_model` and `api_key`; refuses a configuration without a key
// (or without a pack) with its setup hint. Writes nothing.
std::expected<core::ai::AiConfig, std::string> load_ai_config(AppState& state);

// The setup hint with the state's provider addresses.
std::string setup_hint_for_provider(AppState& state, const core::ai::AiConfig& config);

// The credits gateway address of the settings: `HALVORIX_AI_URL` trimmed, or the
// built-in address; without trailing "/".
std::string credits_gateway_base(AppState& state, const EffectiveSettings& settings);

}  // namespace lumivane::app
