#pragma once

// What the user must set up before a configuration can run a model, as the sentences
// the page and the failed model calls show.

#include <string>
#include <string_view>

#include "core/ai/setup/ai_config.h"
#include "protocol/ai/setup_status.h"

namespace lumivane::core::ai {

// What running a catalogue model lacks: its key owner, that owner's key page, and
// whether the credits gateway offers it too.
using MissingKey = ::lumivane::ai::AiMissingSetup;

MissingKey describe_model_key_hint(
    const Model& model, const ProviderEndpoints& endpoints = builtin_provider_endpoints());

// The sentence for a configuration that cannot run (no key, no sign-in, no local model):
// the route's own setup hint, else the key hint of the model in use.
std::string setup_hint_for_provider(
    const AiConfig& config, const Catalogue& catalogue = ::lumivane::ai::load_cloud_catalogue(),
    const ProviderEndpoints& endpoints = builtin_provider_endpoints());

}  // namespace lumivane::core::ai
