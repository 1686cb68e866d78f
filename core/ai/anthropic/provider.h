#pragma once

// The Anthropic route: the Messages API with the user's Anthropic key.

#include "core/ai/provider_descriptor.h"

namespace lumivane::core::ai {

extern const ProviderDescriptor kAnthropicProvider;

}  // namespace lumivane::core::ai
