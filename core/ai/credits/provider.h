#pragma once

// The credits route ("halvorix"): the credits gateway's Responses API with this
// computer's access key, its refusals in the gateway's own sentences.

#include "core/ai/provider_descriptor.h"

namespace lumivane::core::ai {

extern const ProviderDescriptor kCreditsProvider;

inline constexpr std::string_view kCreditsSetupHint =
    "Connect this computer to Lumivane Credits in Settings \u203a AI to use the assistant.";

}  // namespace lumivane::core::ai
