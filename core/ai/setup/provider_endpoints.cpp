#include "core/ai/setup/provider_endpoints.h"

namespace lumivane::core::ai {

const ProviderEndpoints& builtin_provider_endpoints() {
  static const ProviderEndpoints endpoints;
  return endpoints;
}

}  // namespace lumivane::core::ai
