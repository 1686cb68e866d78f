/*
 * Fills the default addresses from the provider table, indexed by route kind; a kind without a row
 * keeps empty strings.
 */
#include "core/ai/setup/provider_endpoints.h"

#include "core/ai/provider_table.h"

namespace lumivane::core::ai {

ProviderEndpoints::ProviderEndpoints() {
  for (const ProviderDescriptor* row : provider_table()) {
    api(row->kind) = row->address.default_api;
    key_page(row->kind) = row->address.default_key_page;
  }
}

const ProviderEndpoints& builtin_provider_endpoints() {
  // Built once, on the first call, then shared by every caller.
  static const ProviderEndpoints endpoints;
  return endpoints;
}

}  // namespace lumivane::core::ai
