#pragma once

// Where the AI setup sends things by default: each route's API address and key page and
// the decisions services. One table, set once per application state and only read
// afterwards, so that tests point every host at a loopback fake.

#include <array>
#include <string>

#include "protocol/ai/sources.h"

namespace lumivane::core::ai {

class ProviderEndpoints {
 public:
  // The built-in addresses; the routes' come from their descriptors.
  ProviderEndpoints();

  // The model API of `kind` (without trailing "/"); empty for a route without one.
  std::string& api(::lumivane::ai::ProviderKind kind) { return apis_[index(kind)]; }
  const std::string& api(::lumivane::ai::ProviderKind kind) const { return apis_[index(kind)]; }
  // The page where the keys of `kind` are made; empty for a route without keys to make.
  std::string& key_page(::lumivane::ai::ProviderKind kind) { return key_pages_[index(kind)]; }
  const std::string& key_page(::lumivane::ai::ProviderKind kind) const {
    return key_pages_[index(kind)];
  }

  // Decisions services.
  std::string openai_decisions = "https://api.openai.com/v1/decisions";
  std::string openrouter_decisions = "https://openrouter.ai/api/alpha/decisions";
  std::string pravix = "https://api.pravix.ai/v1";

 private:
  static constexpr std::size_t kRoutes =
      json::EnumNames<::lumivane::ai::ProviderKind>::names.size();
  static std::size_t index(::lumivane::ai::ProviderKind kind) { return std::size_t(kind); }

  std::array<std::string, kRoutes> apis_;
  std::array<std::string, kRoutes> key_pages_;
};

// The built-in addresses.
const ProviderEndpoints& builtin_provider_endpoints();

}  // namespace lumivane::core::ai
