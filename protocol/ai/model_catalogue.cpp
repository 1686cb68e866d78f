/*
 * Turns the built-in model JSON into one shared catalogue and derives display texts from its
 * entries. Loading parses the text, checks the invariants and only then hands the catalogue out;
 * the text helpers need no loaded catalogue.
 */
#include "protocol/ai/model_catalogue.h"

#include "protocol/assert.h"

namespace lumivane::ai {

json::Result<Catalogue> read_model_catalogue(std::string_view text) {
  return json::from_json<Catalogue>(text);
}

// Scans in list order. The pointer leads into `catalogue.models`, so it holds only while that
// vector lives unchanged.
const Model* find_model(const Catalogue& catalogue, std::string_view id) {
  for (const Model& model : catalogue.models) {
    if (model.id == id) return &model;
  }
  return nullptr;
}

std::expected<void, std::string> check_model_catalogue(const Catalogue& catalogue) {
  // The messages state the rule that should hold, so a failed assertion names the claim that was
  // broken.
  if (catalogue.models.empty()) return std::unexpected("the catalogue has models");
  if (!find_model(catalogue, catalogue.default_)) {
    return std::unexpected("the catalogue's default is one of its models");
  }
  for (const Model& model : catalogue.models) {
    if (!find_model(catalogue, model.review)) {
      return std::unexpected("the review model of \"" + model.id + "\" is one of its models");
    }
  }
  return {};
}

void assert_model_catalogue(const Catalogue& catalogue) {
  if (auto checked = check_model_catalogue(catalogue); !checked) {
    ::lumivane::detail::assertion_failed(checked.error().c_str(), __FILE__, __LINE__);
  }
}

std::string_view model_group(ModelProvider provider) {
  switch (provider) {
    case ModelProvider::openai:
      return "OpenAI";
    case ModelProvider::anthropic:
      return "Anthropic";
    case ModelProvider::google:
      return "Google";
    case ModelProvider::other:
      break;
  }
  return "More models (OpenRouter key)";
}

// The view may point into `model.maker`, so `model` must outlive it.
std::string_view model_maker(const Model& model) {
  return model.provider == ModelProvider::other ? std::string_view(model.maker)
                                                : model_group(model.provider);
}

std::optional<std::string_view> credits_cost_hint(CostTier cost) {
  switch (cost) {
    case CostTier::low:
      return "uses fewer credits";
    case CostTier::high:
      return "uses more credits";
    case CostTier::very_high:
      return "uses many more credits";
    case CostTier::standard:
      break;
  }
  return std::nullopt;
}

const Catalogue& load_cloud_catalogue() {
  // The static's initializer runs once, so pointers that `find_model` returns into this catalogue
  // stay good across later calls.
  static const Catalogue catalogue = [] {
    auto read = read_model_catalogue(builtin_models_json());
    if (!read) {
      const std::string message =
          "the built-in model list is valid JSON: " + read.error().message();
      ::lumivane::detail::assertion_failed(message.c_str(), __FILE__, __LINE__);
    }
    // Checked before the move below, which leaves `*read` emptied of its content.
    assert_model_catalogue(*read);
    return *std::move(read);
  }();
  return catalogue;
}

}  // namespace lumivane::ai

// Records nested in others are listed first: `Catalogue` holds a vector of `Model`.
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::Model);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::Catalogue);
