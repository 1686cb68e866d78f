/*
 * Turns the stored settings and the model catalogue into the configuration that a model call is
 * opened with. `resolve_ai_config` settles the mode first, then the model with a preferred source,
 * then the source that will serve that model, and `provider_settings` fills in the record for the
 * pair. What differs between sources, such as key settings, model ids and addresses, is read from
 * the provider table. Nothing is kept between calls: the same arguments give the same answer.
 */
#include "core/ai/setup/ai_config.h"

#include <algorithm>

#include "core/ai/provider_table.h"
#include "core/net/clients.h"
#include "protocol/assert.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::ai {

namespace {

// The order in which sources are tried for a model.
constexpr AiSource kOfferingOrder[] = {AiSource::openai, AiSource::chatgpt,  AiSource::anthropic,
                                       AiSource::gemini, AiSource::halvorix, AiSource::openrouter};

// White space goes first, since a blank after the last slash would hide that slash from the
// stripping.
std::string trimmed_url(std::string_view url) {
  return std::string(core::net::strip_trailing_slashes(text::trim_white_space(url)));
}

// An unknown id is no error: it gives the catalogue's default, which must therefore be one of its
// models. The reference points into `catalogue`.
const Model& model_or_default(const Catalogue& catalogue, std::string_view id) {
  if (const Model* model = ::lumivane::ai::find_model(catalogue, id)) return *model;
  const Model* fallback = ::lumivane::ai::find_model(catalogue, catalogue.default_);
  LUMIVANE_ASSERT(fallback != nullptr && "the catalogue's default is one of its models");
  return *fallback;
}

// Copies the text, because a setting's view is good only as long as the settings are, and the
// configuration may live longer.
std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// The source that holds the key of the model's maker.
AiSource maker_source(const Model& model) {
  // Goes from the maker to the row that holds its key, then from the row's id back to a source. A
  // key owner whose id is not a source's would break the assertion.
  const auto source = ::lumivane::ai::parse_provider_id(key_owner(model.provider).id());
  LUMIVANE_ASSERT(source.has_value() && "a maker's key is held by a source");
  return *source;
}

bool offers(const Model& model, AiSource source) {
  return model_id_for_provider(model, source).has_value();
}

AiConfig local_config(const AiSettings& settings) {
  // Without a pack the call still succeeds, with an empty `model` and no `api_key`.
  const auto pack = non_empty_setting(settings, "LOCAL_ASSISTANT");
  AiConfig config;
  config.model = pack.value_or("");
  config.model_name = config.model;
  config.review_model = config.model;
  // The pack's name stands in the key's place, so that `api_key` is present exactly when a pack is
  // set.
  config.api_key = owned(pack);
  const ProviderDescriptor& route = provider_descriptor(ProviderKind::local);
  config.provider_label = route.provider_label;
  config.destination = route.destination;
  config.kind = ProviderKind::local;
  return config;
}

}  // namespace

// The match is exact: "Cloud" or an empty text counts as not chosen.
AiMode read_ai_mode(const AiSettings& settings) {
  const auto mode = settings.find("AI_MODE");
  if (mode == settings.end()) return AiMode::not_chosen;
  if (mode->second == "cloud") return AiMode::cloud;
  if (mode->second == "local") return AiMode::local;
  if (mode->second == "off") return AiMode::off;
  return AiMode::not_chosen;
}

// The view points into `settings`, so it must not outlive them or a change of that entry. A
// missing entry and an empty one look the same to the caller.
std::optional<std::string_view> non_empty_setting(const AiSettings& settings,
                                                  std::string_view key) {
  const auto found = settings.find(std::string(key));
  if (found == settings.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// None means either that nothing is set or that the id is unknown; `resolve_ai_config` tells the
// two apart by looking at the setting again.
std::optional<AiSource> selected_source(const AiSettings& settings) {
  const auto value = non_empty_setting(settings, "VELTRA_PROVIDER");
  if (!value) return std::nullopt;
  return ::lumivane::ai::parse_provider_id(*value);
}

// Only presence counts; the key's form is not looked at.
bool source_has_key(const AiSettings& settings, AiSource source) {
  return non_empty_setting(settings, provider_descriptor(source).key_setting).has_value();
}

bool has_openai_compatible_key(const AiSettings& settings) {
  return source_has_key(settings, AiSource::openrouter) ||
         source_has_key(settings, AiSource::openai);
}

// None when the route has no id mapping at all, or when its mapping has no id for this model.
std::optional<std::string_view> model_id_for_provider(const Model& model, AiSource source) {
  const auto model_id = provider_descriptor(source).catalogue.model_id;
  if (model_id == nullptr) return std::nullopt;
  return model_id(model);
}

const Model* find_model_by_provider_id(const Catalogue& catalogue, AiSource source,
                                       std::string_view id) {
  for (const Model& model : catalogue.models) {
    // A model that the source does not offer gives none, which equals no id, not even an empty
    // one.
    if (model_id_for_provider(model, source) == id) return &model;
  }
  return nullptr;
}

// The result keeps the order of `kOfferingOrder`, on which `choose_source_for_model` relies for
// its priority.
std::vector<AiSource> sources_offering_model(const Model& model) {
  std::vector<AiSource> out;
  for (AiSource source : kOfferingOrder) {
    if (offers(model, source)) out.push_back(source);
  }
  return out;
}

// The first match in catalogue order wins, so reordering the catalogue can change a source's
// default. Legacy models are passed over.
const Model* first_own_model(const Catalogue& catalogue, AiSource source) {
  const auto own_model = provider_descriptor(source).catalogue.own_model;
  if (own_model == nullptr) return nullptr;
  for (const Model& model : catalogue.models) {
    if (!model.legacy && own_model(model)) return &model;
  }
  return nullptr;
}

// Tries from the most explicit choice to the least: the chosen model, the source's own model
// setting, the route's fallback, the source's first own model, and last the catalogue's default.
// The returned pointer refers into `catalogue`, which must outlive it.
CatalogueChoice current_catalogue_model(const AiSettings& settings, const Catalogue& catalogue) {
  std::optional<AiSource> preferred = selected_source(settings);
  // A chosen model ends the search, even if the preferred source does not offer it; the source is
  // settled later by `choose_source_for_model`.
  if (const auto chosen = non_empty_setting(settings, "AI_MODEL")) {
    return {&model_or_default(catalogue, *chosen), preferred};
  }
  const bool automatic = !non_empty_setting(settings, "VELTRA_PROVIDER");
  const bool any_key = std::any_of(std::begin(kAllSources), std::end(kAllSources),
                                   [&](AiSource s) { return source_has_key(settings, s); });
  // With no source named and no key stored there is nothing to prefer, so the source stays empty.
  if (automatic && !any_key)
    return {&model_or_default(catalogue, catalogue.default_), std::nullopt};
  // No usable source is named here, though a key may exist. OpenRouter wins when it has a key,
  // whether or not OpenAI has one too.
  if (!preferred) {
    preferred =
        source_has_key(settings, AiSource::openrouter) ? AiSource::openrouter : AiSource::openai;
  }
  const CatalogueRoute& route = provider_descriptor(*preferred).catalogue;
  if (!route.model_setting.empty()) {
    if (const auto id = non_empty_setting(settings, route.model_setting)) {
      // An id that the catalogue does not know falls through to the steps below instead of
      // failing.
      if (const Model* found = find_model_by_provider_id(catalogue, *preferred, *id)) {
        return {found, preferred};
      }
    }
  }
  if (!route.fallback_model.empty()) {
    return {&model_or_default(catalogue, route.fallback_model), preferred};
  }
  if (const Model* own = first_own_model(catalogue, *preferred)) return {own, preferred};
  return {&model_or_default(catalogue, catalogue.default_), preferred};
}

// Returns a source only if it both offers the model and has a key. For a model offered by
// Anthropic and OpenRouter, with Anthropic preferred but only OpenRouter's key stored, the answer
// is OpenRouter.
std::optional<AiSource> choose_source_for_model(const Model& model,
                                                std::optional<AiSource> preferred,
                                                const AiSettings& settings) {
  const std::vector<AiSource> offering = sources_offering_model(model);
  const auto offered = [&](AiSource s) {
    return std::find(offering.begin(), offering.end(), s) != offering.end();
  };
  if (preferred && offered(*preferred) && source_has_key(settings, *preferred)) return preferred;
  for (AiSource source : offering) {
    if (source_has_key(settings, source)) return source;
  }
  return std::nullopt;
}

std::string source_base_url(const AiSettings& settings, AiSource source,
                            const ProviderEndpoints& endpoints) {
  const RouteAddress& address = provider_descriptor(source).address;
  if (!address.override_setting.empty()) {
    // A value of white space only would leave no address at all, so it counts as unset
    // and the built-in one is used.
    const auto configured = non_empty_setting(settings, address.override_setting);
    if (configured && !text::trim_white_space(*configured).empty()) {
      return trimmed_url(*configured);
    }
  }
  const std::string& api = endpoints.api(::lumivane::ai::provider_kind_of(source));
  // A route marked `as_set` gets its built-in address untouched; a configured override above is
  // trimmed for every route.
  return address.as_set ? api : trimmed_url(api);
}

AiConfig provider_settings(const AiSettings& settings, const Catalogue& catalogue,
                           const Model& model, AiSource source,
                           const ProviderEndpoints& endpoints) {
  const ProviderDescriptor& row = provider_descriptor(source);
  AiConfig config;
  // A source without an id for the model gets the OpenRouter id, so `model` is filled in either
  // way.
  config.model = model_id_for_provider(model, source).value_or(model.openrouterId);
  // The review model is settled in layers, each overriding the one before: the main model, the
  // catalogue's review model if this source offers it, and the user's own choice where the route
  // allows one.
  config.review_model = config.model;
  if (const Model* review = ::lumivane::ai::find_model(catalogue, model.review)) {
    if (auto id = model_id_for_provider(*review, source)) config.review_model = *id;
  }
  if (row.capabilities.named_review_model) {
    if (auto chosen = non_empty_setting(settings, "VELTRA_REVIEW_MODEL")) {
      // Taken as written, without a look in the catalogue.
      config.review_model = *chosen;
    }
  }
  config.base_url = source_base_url(settings, source, endpoints);
  // May be absent; `key_setting` below still tells which setting would hold the key.
  config.api_key = owned(non_empty_setting(settings, row.key_setting));
  config.model_name = model.name;
  config.catalogue_model = model.id;
  config.provider_label = row.provider_label;
  config.key_setting = row.key_setting;
  config.destination = row.destination;
  config.kind = ::lumivane::ai::provider_kind_of(source);
  return config;
}

std::expected<AiConfig, std::string> resolve_ai_config(const AiSettings& settings,
                                                       const Catalogue& catalogue,
                                                       const ProviderEndpoints& endpoints) {
  // A mode not yet chosen is resolved like cloud. Off and local return before the provider setting
  // is read, so a bad provider id does not fail them.
  switch (read_ai_mode(settings)) {
    case AiMode::off:
      return std::unexpected(std::string(kAiOffText));
    case AiMode::local:
      return local_config(settings);
    case AiMode::not_chosen:
    case AiMode::cloud:
      break;
  }
  // Must come before the model is chosen: `current_catalogue_model` would take an unknown id for
  // no preference and go on with OpenRouter or OpenAI.
  if (non_empty_setting(settings, "VELTRA_PROVIDER") && !selected_source(settings)) {
    return std::unexpected(std::string(kBadProviderText));
  }
  const CatalogueChoice choice = current_catalogue_model(settings, catalogue);
  const Model& model = *choice.model;
  std::optional<AiSource> source = choose_source_for_model(model, choice.preferred, settings);
  // No source that offers the model has a key. This is not a failure: the preferred source is kept
  // if it offers the model and is not `halvorix`, otherwise the maker's is used, and the caller
  // must expect a configuration without `api_key`.
  if (!source) {
    const auto& p = choice.preferred;
    source = p && *p != AiSource::halvorix && offers(model, *p) ? *p : maker_source(model);
  }
  return provider_settings(settings, catalogue, model, *source, endpoints);
}

std::pair<std::string, std::string> copy_base_url_and_model(const AiConfig& config) {
  return {config.model, config.base_url};
}

}  // namespace lumivane::core::ai
