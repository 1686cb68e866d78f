#pragma once

// The AI sources the user can choose for cloud AI, and the provider routes that a
// resolved configuration takes. Every source is also a route of the same id; the local
// model server is a route but not a choosable source.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/json/json.h"

namespace lumivane::ai {

// In the order of the source choices; "halvorix" is the credits gateway.
enum class AiSource : std::uint8_t { halvorix, openai, chatgpt, anthropic, gemini, openrouter };

// The routes, numbered as other tables index them.
enum class ProviderKind : std::uint8_t {
  openai,
  openrouter,
  halvorix,
  chatgpt,
  anthropic,
  gemini,
  local
};

std::string_view source_id(AiSource source);
std::string_view provider_kind_id(ProviderKind kind);

// Exact matches of the ids: six sources, seven routes ("local" included).
std::optional<AiSource> parse_provider_id(std::string_view id);
std::optional<ProviderKind> parse_source_route(std::string_view id);

// The route with the source's id. That every source has one is an assertion of the two
// tables ("every source is a provider").
ProviderKind provider_kind_of(AiSource source);

}  // namespace lumivane::ai

namespace lumivane::json {

template <>
struct EnumNames<ai::AiSource> {
  static constexpr std::array<std::string_view, 6> names{"halvorix",  "openai", "chatgpt",
                                                         "anthropic", "gemini", "openrouter"};
};

template <>
struct EnumNames<ai::ProviderKind> {
  static constexpr std::array<std::string_view, 7> names{
      "openai", "openrouter", "halvorix", "chatgpt", "anthropic", "gemini", "local"};
};

}  // namespace lumivane::json
