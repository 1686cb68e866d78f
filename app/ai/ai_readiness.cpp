/*
 * Turns the effective settings into a configuration for a model call, adding the cloud catalogue
 * and the state's provider endpoints that the core functions need. Loading resolves first, then
 * fills in the local pack, and checks for a key last; the other functions are single steps that
 * can be called alone.
 */
#include "app/ai/ai_readiness.h"

#include "app/ai/ai_setup_slot.h"
#include "app/base/app_state.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/settings/settings.h"
#include "core/ai/local/provider.h"
#include "core/ai/setup/setup_hints.h"
#include "core/local/pack_choice.h"

namespace lumivane::app {

namespace ai = core::ai;

std::expected<ai::AiConfig, std::string> resolve_ai_config_of(AppState& state,
                                                              const EffectiveSettings& settings) {
  return ai::resolve_ai_config(settings, ::lumivane::ai::load_cloud_catalogue(),
                               state.ai_setup->endpoints);
}

std::expected<ai::AiConfig, std::string> load_ai_config(AppState& state) {
  const EffectiveSettings settings = collect_effective_settings(state);
  auto config = resolve_ai_config_of(state, settings);
  if (!config) return config;
  if (config->kind == ai::ProviderKind::local) {
    const core::local::ModelStore store = core::local::resolve_models_location(state.data_dir);
    // An unset `LOCAL_ASSISTANT` reaches the selection as empty text, so the choice is still made
    // there rather than refused here.
    const auto setting = ai::non_empty_setting(settings, "LOCAL_ASSISTANT").value_or("");
    const core::local::Pack* pack =
        core::local::select_local_assistant_pack(*state.local_runtime->catalog, store, setting);
    if (pack == nullptr) return std::unexpected(std::string(ai::kLocalSetupHint));
    // The pack id also goes into the key field, which lets a local configuration pass the key
    // check below.
    config->model = pack->id;
    config->review_model = pack->id;
    config->api_key = pack->id;
  }
  if (!config->api_key) return std::unexpected(setup_hint_for_provider(state, *config));
  return config;
}

std::string setup_hint_for_provider(AppState& state, const ai::AiConfig& config) {
  return ai::setup_hint_for_provider(config, ::lumivane::ai::load_cloud_catalogue(),
                                     state.ai_setup->endpoints);
}

std::string credits_gateway_base(AppState& state, const EffectiveSettings& settings) {
  return ai::source_base_url(settings, ai::AiSource::halvorix, state.ai_setup->endpoints);
}

}  // namespace lumivane::app
