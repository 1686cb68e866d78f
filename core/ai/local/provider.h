#pragma once

// The local route: the assistant's model server on this computer, which the program
// runs; nothing leaves the computer, and there is no key and no connection to test.

#include "core/ai/provider_descriptor.h"

namespace lumivane::core::ai {

extern const ProviderDescriptor kLocalProvider;

inline constexpr std::string_view kLocalSetupHint =
    "Download a model for this computer in Settings \u203a AI to use the assistant.";

}  // namespace lumivane::core::ai
