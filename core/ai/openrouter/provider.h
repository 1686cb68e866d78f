#pragma once

// The OpenRouter route: its Responses API with the user's OpenRouter key; it runs every
// maker's models, so a JSON-schema request asks it to keep the schema's parameters.

#include "core/ai/provider_descriptor.h"

namespace lumivane::core::ai {

extern const ProviderDescriptor kOpenRouterProvider;

}  // namespace lumivane::core::ai
