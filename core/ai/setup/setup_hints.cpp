#include "core/ai/setup/setup_hints.h"

#include "core/ai/provider_table.h"

namespace lumivane::core::ai {

namespace {

using ::lumivane::ai::ModelProvider;

struct KeyOwner {
  std::string_view provider;
  std::string_view label;
  const std::string ProviderEndpoints::*key_page;
};

KeyOwner key_owner(ModelProvider provider) {
  switch (provider) {
    case ModelProvider::openai:
      return {"openai", "OpenAI", &ProviderEndpoints::openai_keys};
    case ModelProvider::anthropic:
      return {"anthropic", "Anthropic", &ProviderEndpoints::anthropic_keys};
    case ModelProvider::google:
      return {"gemini", "Google Gemini", &ProviderEndpoints::gemini_keys};
    case ModelProvider::other:
      break;
  }
  return {"openrouter", "OpenRouter", &ProviderEndpoints::openrouter_keys};
}

}  // namespace

MissingKey describe_model_key_hint(const Model& model, const ProviderEndpoints& endpoints) {
  const KeyOwner owner = key_owner(model.provider);
  MissingKey hint;
  hint.modelName = model.name;
  hint.provider = owner.provider;
  hint.providerLabel = owner.label;
  hint.keyUrl = endpoints.*owner.key_page;
  hint.credits = model_id_for_provider(model, AiSource::halvorix).has_value();
  if (hint.credits) {
    hint.message = "To use " + model.name + ", connect your " + hint.providerLabel +
                   " account with an API key, or subscribe to Lumivane Credits.";
  } else {
    hint.message = "To use " + model.name +
                   ", add your OpenRouter API key (under Advanced in Settings \u203a AI).";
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
  return "Add your " + config.provider_label +
         " API key in Settings \u203a AI to use the assistant.";
}

}  // namespace lumivane::core::ai
