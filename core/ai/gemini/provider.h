#pragma once

// The Google Gemini route: Gemini's chat-completions endpoint, in its dialect, with the
// user's Gemini key.

#include "core/ai/provider_descriptor.h"

namespace lumivane::core::ai {

extern const ProviderDescriptor kGeminiProvider;

}  // namespace lumivane::core::ai
