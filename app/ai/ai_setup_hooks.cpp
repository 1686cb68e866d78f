/*
 * Carries a changed AI setup into the running program: local mode in the network policy, the work
 * to stop and the conversation to reset. Installing puts these functions into the settings hooks
 * and the accounts slot, through which other code reaches them. They read the settings afresh when
 * called, so a change must be stored before it is applied.
 */
#include "app/ai/ai_setup_hooks.h"

#include "app/ai/account_access.h"
#include "app/ai/accounts_slot.h"
#include "app/ai/ai_readiness.h"
#include "app/ai/ai_setup_slot.h"
#include "app/ai/ai_setup_status.h"
#include "app/ai/local_assistant.h"
#include "app/base/app_state.h"
#include "app/segmentation/anatomy_job_list.h"
#include "app/settings/settings.h"
#include "app/voice/voice_commands.h"
#include "core/ai/setup/ai_config.h"
#include "core/net/policy.h"

namespace lumivane::app {

namespace ai = core::ai;
using ::lumivane::ai::AiSource;

namespace {

void stop_chat(AppState& state) {
  if (const auto& stop = state.ai_setup->followers.stop_chat) stop(state);
}

// The caller switches local mode on first, so the network policy is already in force while the
// running work is being stopped.
void stop_cloud_work(AppHandle& app, AppState& state) {
  stop_chat(state);
  voice_stop(app, state);
  for (const auto& stop : state.ai_setup->followers.stop_cloud_work) stop(state);
  stop_remote_anatomy_jobs(*state.anatomy_jobs);
}

}  // namespace

void apply_ai_mode(AppHandle& app) {
  AppState* state = app.state();
  if (state == nullptr) return;
  const EffectiveSettings settings = collect_effective_settings(*state);
  const bool local = ai::read_ai_mode(settings) == ai::AiMode::local;
  // The exchange's own answer decides what to stop, so that two callers racing each
  // other never both act on one change.
  const bool was_local = core::net::set_local_mode(local);
  // With local mode off and two callers turning it on, the first gets back false and stops the
  // work; the second gets back true and returns here.
  if (local == was_local) return;
  if (local) {
    stop_cloud_work(app, *state);
    return;
  }
  stop_chat(*state);
  watch_local_server(app);
}

std::optional<CurrentProvider> read_current_provider(AppState& state) {
  const auto config = resolve_ai_config_of(state, collect_effective_settings(state));
  if (!config) return std::nullopt;
  return CurrentProvider{config->kind, config->model};
}

void reset_chat_if_ai_changed(AppHandle& app, const std::optional<CurrentProvider>& before) {
  AppState& state = *app.state();
  const auto& reset = state.ai_setup->followers.reset_conversation;
  // Two unresolved configurations compare equal; going from none to a resolved one, or back,
  // counts as a change.
  if (reset && read_current_provider(state) != before) reset(state);
  emit_ai_setup_changed(app);
}

void fill_default_ai_choice(AppState& state) {
  const EffectiveSettings settings = collect_effective_settings(state);
  if (ai::non_empty_setting(settings, "AI_MODEL") ||
      ai::read_ai_mode(settings) == ai::AiMode::local) {
    return;
  }
  const ai::CatalogueChoice choice =
      ai::current_catalogue_model(settings, ::lumivane::ai::load_cloud_catalogue());
  (void)store_setting(state, "AI_MODEL", choice.model->id);
  // The provider is judged by the settings read before the model was written, and one already set
  // is kept. A choice without a preferred source leaves it unset.
  if (!ai::non_empty_setting(settings, "VELTRA_PROVIDER") && choice.preferred) {
    (void)store_setting(state, "VELTRA_PROVIDER", ::lumivane::ai::source_id(*choice.preferred));
  }
}

void pick_model_for_source(AppHandle& app, AiSource source) {
  AppState& state = *app.state();
  const EffectiveSettings settings = collect_effective_settings(state);
  const ai::Catalogue& catalogue = ::lumivane::ai::load_cloud_catalogue();
  const ai::CatalogueChoice choice = ai::current_catalogue_model(settings, catalogue);
  // The model is replaced only when no source can be chosen for it and the new source has a model
  // of its own; otherwise the present choice stays.
  if (!ai::choose_source_for_model(*choice.model, choice.preferred, settings)) {
    if (const ai::Model* fitting = ai::first_own_model(catalogue, source)) {
      (void)store_setting(state, "AI_MODEL", fitting->id);
    }
  }
  const ai::AiMode mode = ai::read_ai_mode(settings);
  // Local mode is left alone, so adding a cloud key does not take the user out of it.
  if (mode == ai::AiMode::not_chosen || mode == ai::AiMode::off) {
    (void)store_setting(state, "AI_MODE", "cloud");
    apply_ai_mode(app);
  }
}

void clear_ai_caches(AppState& state) {
  {
    // This lock is released before the next is taken, and the cached plan is kept.
    std::lock_guard lock(state.accounts->account_mutex);
    state.accounts->credits_account.reset();
  }
  std::lock_guard lock(state.accounts->problem_mutex);
  state.accounts->credits_problem.reset();
}

void install_ai_setup(AppState& state) {
  SettingsHooks& hooks = state.settings->hooks;
  // The hook keeps a reference to `state`, so it must not be called once the state is gone.
  hooks.resolve_ai_config =
      [&state](const EffectiveSettings& settings) -> std::optional<AiConfigSummary> {
    const auto config = resolve_ai_config_of(state, settings);
    if (!config) return std::nullopt;
    return AiConfigSummary{config->provider_label, config->destination,
                           config->api_key.has_value()};
  };
  hooks.read_current_provider = read_current_provider;
  hooks.fill_default_ai_choice = fill_default_ai_choice;
  hooks.apply_ai_mode = apply_ai_mode;
  hooks.pick_model_for_source = pick_model_for_source;
  hooks.clear_ai_caches = clear_ai_caches;
  hooks.reset_chat_if_ai_changed = reset_chat_if_ai_changed;
  state.accounts->build_status = build_ai_setup_status;
}

}  // namespace lumivane::app
