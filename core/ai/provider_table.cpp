/*
 * Holds the fixed list of provider rows and finds a row by kind, by source or by the maker whose
 * key it holds. Each lookup scans the list, and a source is first turned into its kind. Callers
 * get references to the rows themselves, which last as long as the program.
 */
#include "core/ai/provider_table.h"

#include "core/ai/anthropic/provider.h"
#include "core/ai/chatgpt/provider.h"
#include "core/ai/credits/provider.h"
#include "core/ai/gemini/provider.h"
#include "core/ai/local/provider.h"
#include "core/ai/openai/provider.h"
#include "core/ai/openrouter/provider.h"
#include "protocol/assert.h"

namespace lumivane::core::ai {

namespace {

// `provider_table` hands this order out as it stands, so a new row goes where its kind stands in
// `ProviderKind`; the lookups below compare and never index.
constexpr const ProviderDescriptor* kProviderRows[] = {
    &kOpenAiProvider,    &kOpenRouterProvider, &kCreditsProvider, &kChatGptProvider,
    &kAnthropicProvider, &kGeminiProvider,     &kLocalProvider,
};

}  // namespace

std::span<const ProviderDescriptor* const> provider_table() {
  return kProviderRows;
}

const ProviderDescriptor& provider_descriptor(ProviderKind kind) {
  for (const ProviderDescriptor* row : kProviderRows) {
    if (row->kind == kind) return *row;
  }
  LUMIVANE_ASSERT(!"every route has a row of the provider table");
  return *kProviderRows[0];
}

const ProviderDescriptor& provider_descriptor(AiSource source) {
  return provider_descriptor(::lumivane::ai::provider_kind_of(source));
}

const ProviderDescriptor& key_owner(::lumivane::ai::ModelProvider maker) {
  for (const ProviderDescriptor* row : kProviderRows) {
    if (row->catalogue.key_owner_of == maker) return *row;
  }
  LUMIVANE_ASSERT(!"every maker family has a route that holds its key");
  return kOpenRouterProvider;
}

}  // namespace lumivane::core::ai
