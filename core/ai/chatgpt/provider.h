#pragma once

// The ChatGPT route: the ChatGPT backend under the account the user signed in with.

#include "core/ai/provider_descriptor.h"

namespace lumivane::core::ai {

extern const ProviderDescriptor kChatGptProvider;

inline constexpr std::string_view kChatGptSetupHint =
    "Sign in with OpenAI in Settings \u203a AI to use the assistant.";

}  // namespace lumivane::core::ai
