#pragma once

// Where the AI setup sends things by default: the providers' API addresses, the
// decisions services and the providers' key pages. One table, set once per
// application state and only read afterwards, so that tests point every host at a
// loopback fake.

#include <string>

#include "core/ai/credits/credits_gateway.h"

namespace lumivane::core::ai {

struct ProviderEndpoints {
  // Model APIs (without trailing "/").
  std::string halvorix = std::string(kDefaultCreditsGatewayUrl);
  std::string openai = "https://api.openai.com/v1";
  std::string chatgpt = "https://chatgpt.com/backend-api/codex";
  std::string anthropic = "https://api.anthropic.com/v1";
  std::string gemini = "https://generativelanguage.googleapis.com/v1beta/openai";
  std::string openrouter = "https://openrouter.ai/api/v1";
  // Decisions services.
  std::string openai_decisions = "https://api.openai.com/v1/decisions";
  std::string openrouter_decisions = "https://openrouter.ai/api/alpha/decisions";
  std::string pravix = "https://api.pravix.ai/v1";
  // The pages where each provider's API keys are made.
  std::string openai_keys = "https://platform.openai.com/api-keys";
  std::string anthropic_keys = "https://console.anthropic.com/settings/keys";
  std::string gemini_keys = "https://aistudio.google.com/apikey";
  std::string openrouter_keys = "https://openrouter.ai/settings/keys";
};

// The built-in addresses.
const ProviderEndpoints& builtin_provider_endpoints();

}  // namespace lumivane::core::ai
