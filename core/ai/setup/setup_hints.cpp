/*
 * Words the advice shown when the assistant lacks a key. `setup_hint_for_provider` tries the most
 * specific source first: the route's fixed hint, then the hint for the configured catalogue model,
 * then a general sentence with the provider's label.
 */
#include "core/ai/setup/setup_hints.h"

#include "core/ai/provider_table.h"

namespace lumivane::core::ai {

MissingKey describe_model_key_hint(const Model& model, const ProviderEndpoints& endpoints) {
  const ProviderDescriptor& owner = key_owner(model.provider);
  MissingKey hint;
  hint.modelName = model.name;
  hint.provider = owner.id();
  hint.providerLabel = owner.provider_label;
  hint.keyUrl = endpoints.key_page(owner.kind);
  // Credits count as a way in only when the halvorix source offers this model; that also decides
  // which of the two messages is used.
  hint.credits = model_id_for_provider(model, AiSource::halvorix).has_value();
  if (hint.credits) {
    hint.message = "To use " + model.name + ", connect your " + hint.providerLabel +
                   " account with an API key, or subscribe to Lumivane Credits.";
  } else {
    hint.message = "To use " + model.name +
                   ", add your OpenRouter API key (under Cloud in Settings \u203a AI).";
  }
  return hint;
}

std::string setup_hint_for_provider(const AiConfig& config, const Catalogue& catalogue,
                                    const ProviderEndpoints& endpoints) {
  const std::string_view route_hint = provider_descriptor(config.kind).setup_hint;
  if (!route_hint.empty()) return std::string(route_hint);
  if (const Model* model = ::lumivane::ai::find_model(catalogue, config.catalogue_model)) {
    return describe_model_key_hint(*model, endpoints).message;
  }
  // Reached when the route has no hint of its own and the catalogue does not hold the configured
  // model.
  return "Add your " + config.provider_label +
         " API key in Settings \u203a AI to use the assistant.";
}

}  // namespace lumivane::core::ai
