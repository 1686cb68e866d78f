#pragma once

// The built-in list of cloud models (`models.json`): what the model picker offers, the
// ids each source is sent, the cost hints and the model for per-image work. Read once
// and shared read-only afterwards. Nothing writes these records back.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"

namespace lumivane::ai {

// The maker family that serves a model directly (not the AI source that runs it).
enum class ModelProvider : std::uint8_t { openai, anthropic, google, other };

// The cost of a typical assistant turn relative to the default model; never a price.
enum class CostTier : std::uint8_t { low, standard, high, very_high };

struct Model {
  std::string id;  // what the settings store as the chosen model
  std::string name;
  ModelProvider provider = ModelProvider::other;
  std::string maker;                    // for the group "other"; may be empty
  std::optional<std::string> directId;  // at the maker's own API; none when unreachable so
  std::string openrouterId;             // at OpenRouter and at the credits gateway
  bool chatgpt = false;                 // runs under the ChatGPT sign-in
  CostTier cost = CostTier::standard;
  std::string notes;
  std::string review;     // the id of the list's model for per-image work
  bool advanced = false;  // runs only with an OpenRouter key
  bool legacy = false;    // listed in the picker only while it is the chosen model
  friend bool operator==(const Model&, const Model&) = default;
};

struct Catalogue {
  std::string default_;  // JSON "default": the id of the default model
  std::vector<Model> models;
  friend bool operator==(const Catalogue&, const Catalogue&) = default;
};

// A whole text (only whitespace may follow). Unknown keys are skipped, a repeated key
// fails; `maker`, `chatgpt`, `notes`, `advanced` and `legacy` may be missing, `directId`
// may be missing or null. Ids are not checked against each other.
json::Result<Catalogue> read_model_catalogue(std::string_view text);

// The invariants of the built-in list: it has models, its default is one of them, and
// every model's `review` names one of them. The first one broken, as a sentence.
std::expected<void, std::string> check_model_catalogue(const Catalogue& catalogue);
// `check_model_catalogue` as an assertion.
void assert_model_catalogue(const Catalogue& catalogue);

// The model whose id is `id`, or null.
const Model* find_model(const Catalogue& catalogue, std::string_view id);

// The model picker's group and maker texts, and the credits cost hint, which follow from
// a catalogue entry alone: "OpenAI", "Anthropic", "Google" or "More models (OpenRouter
// key)"; the maker is the model's own `maker` for the group "other"; the hint is none for
// the standard cost.
std::string_view model_group(ModelProvider provider);
std::string_view model_maker(const Model& model);
std::optional<std::string_view> credits_cost_hint(CostTier cost);

std::string_view builtin_models_json();

// The built-in list, read on first use (concurrent first calls wait for the one read)
// and kept for the life of the process. A failure to read it, or a broken invariant,
// is an assertion: the text is fixed when the program is built.
const Catalogue& load_cloud_catalogue();

}  // namespace lumivane::ai

namespace lumivane::json {

template <>
struct EnumNames<ai::ModelProvider> {
  static constexpr std::array<std::string_view, 4> names{"openai", "anthropic", "google", "other"};
};

template <>
struct EnumNames<ai::CostTier> {
  static constexpr std::array<std::string_view, 4> names{"low", "standard", "high", "very_high"};
};

template <>
struct Record<ai::Model> {
  using R = ai::Model;
  static constexpr std::string_view name = "Model";
  static constexpr auto fields = std::tuple{field("id", &R::id),
                                            field("name", &R::name),
                                            field("provider", &R::provider),
                                            defaulted("maker", &R::maker),
                                            optional("directId", &R::directId),
                                            field("openrouterId", &R::openrouterId),
                                            defaulted("chatgpt", &R::chatgpt),
                                            field("cost", &R::cost),
                                            defaulted("notes", &R::notes),
                                            field("review", &R::review),
                                            defaulted("advanced", &R::advanced, may_end),
                                            defaulted("legacy", &R::legacy, may_end)};
};

template <>
struct Record<ai::Catalogue> {
  using R = ai::Catalogue;
  static constexpr std::string_view name = "Catalogue";
  static constexpr auto fields =
      std::tuple{field("default", &R::default_), field("models", &R::models)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::Model);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::Catalogue);
