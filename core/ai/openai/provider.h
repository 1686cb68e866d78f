#pragma once

// The OpenAI route: the Responses API with the user's OpenAI key.

#include "core/ai/provider_descriptor.h"

namespace lumivane::core::ai {

extern const ProviderDescriptor kOpenAiProvider;

}  // namespace lumivane::core::ai
