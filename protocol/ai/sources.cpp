/*
 * Converts sources and routes to and from their text ids through the name tables in the header.
 * The id is also the bridge between the two enums, whose numbering differs.
 */
#include "protocol/ai/sources.h"

#include "protocol/assert.h"

namespace lumivane::ai {

namespace {

template <class E>
std::optional<E> parse(std::string_view id) {
  // A name's position is its enumerator's value, so table and enum must keep the same order:
  // "halvorix" gives 0 for `AiSource` but 2 for `ProviderKind`.
  const auto& names = json::EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == id) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view source_id(AiSource source) {
  return json::Codec<AiSource>::name(source);
}

std::string_view provider_kind_id(ProviderKind kind) {
  return json::Codec<ProviderKind>::name(kind);
}

std::optional<AiSource> parse_provider_id(std::string_view id) {
  return parse<AiSource>(id);
}

std::optional<ProviderKind> parse_source_route(std::string_view id) {
  return parse<ProviderKind>(id);
}

ProviderKind provider_kind_of(AiSource source) {
  // Goes by id, not by number: casting `AiSource::halvorix` (0) would give `ProviderKind::openai`.
  const std::optional<ProviderKind> kind = parse_source_route(source_id(source));
  LUMIVANE_ASSERT(kind.has_value() && "every source is a provider");
  return *kind;
}

}  // namespace lumivane::ai
