#pragma once

// The table of every provider route, one descriptor a route: a new provider is one
// folder that exports its descriptor and one row here.

#include <span>

#include "core/ai/provider_descriptor.h"

namespace lumivane::core::ai {

// Every route once, in the order of `ProviderKind`.
std::span<const ProviderDescriptor* const> provider_table();

// The row of `kind`, or of the route of `source`.
const ProviderDescriptor& provider_descriptor(ProviderKind kind);
const ProviderDescriptor& provider_descriptor(AiSource source);

// The row of the route that holds the key of the `maker` family's models.
const ProviderDescriptor& key_owner(::lumivane::ai::ModelProvider maker);

}  // namespace lumivane::core::ai
