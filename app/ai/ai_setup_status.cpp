/*
 * Gathers one snapshot of the settings, the resolved configuration and the local models, then
 * fills a status from it in steps: readiness and its texts, the model in use with the list to
 * choose from, the account details, and the flags derived from them. The steps share one copy of
 * the settings, so they judge the same values even if a setting changes meanwhile. The first-run
 * flag has to wait for the account step, whose result it uses.
 */
#include "app/ai/ai_setup_status.h"

#include <string>

#include "app/ai/account_access.h"
#include "app/ai/ai_readiness.h"
#include "app/ai/ai_setup_slot.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/settings/settings.h"
#include "core/ai/provider_table.h"
#include "core/ai/setup/navigator_config.h"
#include "core/ai/setup/setup_hints.h"
#include "core/local/pack_choice.h"

namespace lumivane::app {

namespace ai = core::ai;
using ::lumivane::ai::AiChoice;
using ::lumivane::ai::AiSetupStatus;

namespace {

constexpr std::string_view kPlaceholderModel = "no model yet";

// How the status names the source a model runs through.
std::string_view source_label(ai::AiSource source) {
  return ai::provider_descriptor(source).source_label;
}

// The source label with its first letter in upper case (all of them start in ASCII).
std::string choice_label(ai::AiSource source) {
  std::string label(source_label(source));
  // Only a plain "a" to "z" is shifted, so an empty label or one that already starts with a
  // capital or a digit passes through unchanged.
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = char(label[0] - 'a' + 'A');
  return label;
}

// With a known source, a hint is given only when that source is halvorix. Without one, it is
// enough that halvorix offers the model, so the price shows even before any key is set.
std::optional<std::string> cost_hint(const ai::Model& model, std::optional<ai::AiSource> source) {
  const bool credits = source
                           ? *source == ai::AiSource::halvorix
                           : ai::model_id_for_provider(model, ai::AiSource::halvorix).has_value();
  if (!credits) return std::nullopt;
  const auto hint = ::lumivane::ai::credits_cost_hint(model.cost);
  return hint ? std::optional<std::string>(*hint) : std::nullopt;
}

std::string_view mode_text(ai::AiMode mode) {
  switch (mode) {
    case ai::AiMode::cloud:
      return "cloud";
    case ai::AiMode::local:
      return "local";
    case ai::AiMode::off:
      return "off";
    // An unmade choice has no text of its own; the caller gets an empty view.
    case ai::AiMode::not_chosen:
      break;
  }
  return {};
}

// A chosen mode, an OpenAI-compatible key or a ChatGPT sign-in each settle the answer as no.
// Otherwise it is yes, except that a set LUMIVANE_SCRIPT makes it no unless LUMIVANE_FIRST_RUN is
// exactly "1".
bool needs_setup(AppState& state, const ai::AiSettings& settings, ai::AiMode mode, bool signed_in) {
  if (mode != ai::AiMode::not_chosen || ai::has_openai_compatible_key(settings) || signed_in) {
    return false;
  }
  return !read_environment(*state.ai_setup, "LUMIVANE_SCRIPT") ||
         read_environment(*state.ai_setup, "LUMIVANE_FIRST_RUN") == "1";
}

void fill_readiness(AppState& state, ai::AiMode mode,
                    const std::expected<ai::AiConfig, std::string>& config,
                    const core::local::LocalModelsSummary& local, AiSetupStatus& status) {
  // Off comes before the configuration is looked at, so a leftover configuration error is not
  // shown to someone who turned the AI off.
  if (mode == ai::AiMode::off) {
    status.summary = "Off";
    status.problem = std::string(ai::kAiOffText);
    return;
  }
  if (!config) {
    status.summary = "Not set up";
    status.problem = config.error();
    return;
  }
  if (config->kind == ai::ProviderKind::local) {
    // A local configuration is ready once a model is chosen; before that the summary reads "Local
    // · no model yet".
    status.ready = local.chosen.has_value();
    status.summary =
        "Local \u00b7 " + (local.chosen ? local.chosen->second : std::string(kPlaceholderModel));
  } else {
    // For a cloud provider the key decides. Without one, the summary is "Not set up" while no mode
    // is chosen, but "Cloud · model · not connected" once the user has picked cloud.
    status.ready = config->api_key.has_value();
    if (status.ready) {
      status.summary = "Cloud \u00b7 " + config->model_name + " \u00b7 " + config->provider_label;
    } else if (mode == ai::AiMode::not_chosen) {
      status.summary = "Not set up";
    } else {
      status.summary = "Cloud \u00b7 " + config->model_name + " \u00b7 not connected";
    }
  }
  if (!status.ready) status.problem = setup_hint_for_provider(state, *config);
}

void fill_models(const ai::AiSettings& settings, const ai::Catalogue& catalogue,
                 const ai::ProviderEndpoints& endpoints, AiSetupStatus& status) {
  const ai::CatalogueChoice choice = ai::current_catalogue_model(settings, catalogue);
  const ai::Model& in_use = *choice.model;
  // Empty when no source can run the model with the present settings; the source fields then stay
  // unset and the missing-key hint at the end may apply.
  const auto source = ai::choose_source_for_model(in_use, choice.preferred, settings);
  auto& model = status.model;
  model.id = in_use.id;
  model.name = in_use.name;
  model.maker = ::lumivane::ai::model_maker(in_use);
  model.notes = in_use.notes;
  model.costHint = cost_hint(in_use, source);
  if (source) {
    model.source = ::lumivane::ai::source_id(*source);
    model.sourceLabel = source_label(*source);
  }
  for (ai::AiSource offering : ai::sources_offering_model(in_use)) {
    // Only sources with a key are offered as choices, although others may carry the model too.
    if (ai::source_has_key(settings, offering)) {
      model.sourceChoices.push_back(
          AiChoice{std::string(::lumivane::ai::source_id(offering)), choice_label(offering)});
    }
  }
  for (const ai::Model& entry : catalogue.models) {
    // Legacy models are left out of the list, except the one in use, which must stay visible as
    // the current choice.
    if (entry.legacy && entry.id != in_use.id) continue;
    const auto runs_on = ai::choose_source_for_model(entry, choice.preferred, settings);
    status.models.push_back(::lumivane::ai::AiModelEntry{
        entry.id, entry.name, std::string(::lumivane::ai::model_group(entry.provider)),
        std::string(::lumivane::ai::model_maker(entry)), entry.notes, cost_hint(entry, runs_on),
        runs_on.has_value(), entry.legacy});
  }
  const ai::AiMode mode = ai::read_ai_mode(settings);
  // A key hint would be out of place in local mode or with the AI off, so it is limited to the
  // other two modes.
  if (!source && (mode == ai::AiMode::not_chosen || mode == ai::AiMode::cloud)) {
    status.missing = ai::describe_model_key_hint(in_use, endpoints);
  }
}

}  // namespace

AiSetupStatus build_ai_setup_status(AppState& state) {
  const EffectiveSettings settings = collect_effective_settings(state);
  const ai::AiMode mode = ai::read_ai_mode(settings);
  const auto config = resolve_ai_config_of(state, settings);
  const std::string gateway = credits_gateway_base(state, settings);
  const core::local::LocalModelsSummary local = core::local::summarize_local_models(
      *state.local_runtime->catalog, core::local::resolve_models_location(state.data_dir),
      ai::non_empty_setting(settings, "LOCAL_ASSISTANT").value_or(""));

  AiSetupStatus status;
  fill_readiness(state, mode, config, local, status);
  fill_models(settings, ::lumivane::ai::load_cloud_catalogue(), state.ai_setup->endpoints, status);
  status.mode = mode_text(mode);
  // In cloud mode the provider is named even without a key; in other modes a key is needed. A
  // local configuration names none.
  if (config && config->kind != ai::ProviderKind::local &&
      (mode == ai::AiMode::cloud || config->api_key)) {
    status.provider = ::lumivane::ai::provider_kind_id(config->kind);
  }
  if (config) status.destination = config->destination;
  // The stored ChatGPT sign-in is read once, here; its account says whether there is one.
  fill_account_setup(state, settings, gateway, status);
  // Must follow the account step: before it, the account is still empty and a signed-in user would
  // be sent to the first setup.
  status.needsSetup = needs_setup(state, settings, mode, status.openai.account.has_value());
  status.anthropic.keySet = ai::source_has_key(settings, ai::AiSource::anthropic);
  status.gemini.keySet = ai::source_has_key(settings, ai::AiSource::gemini);
  status.openrouter.keySet = ai::source_has_key(settings, ai::AiSource::openrouter);
  if (local.chosen) status.local.assistant = AiChoice{local.chosen->first, local.chosen->second};
  for (const auto& [id, name] : local.installed)
    status.local.assistants.push_back(AiChoice{id, name});
  status.local.segmentation = local.segmentationInstalled;
  status.overridden = overridden_settings();
  // Without a configuration this is false, and the short circuit keeps the error case from being
  // dereferenced.
  status.routing =
      config && ai::resolve_navigator_config(*config, settings, state.ai_setup->endpoints);
  return status;
}

AiSetupStatus ai_setup_get(AppState& state) {
  return build_ai_setup_status(state);
}

}  // namespace lumivane::app
