/*
 * Answers the settings page: gives the status, changes one setting, or records the notice. A
 * change runs in a fixed order: checks that touch nothing, hooks that need the old state, the
 * write, then the hooks that react to the new value.
 */
#include "app/settings/settings_commands.h"

#include "app/secrets/secret_store.h"
#include "app/settings/setting_defs.h"
#include "protocol/text/white_space.h"
#include "protocol/version.h"

namespace lumivane::app {

namespace {

// Compares exactly, so "Local" does not match "local".
bool is_choice_value(const SettingDef& def, std::string_view value) {
  for (const SettingChoice& choice : def.choices) {
    if (choice.value == value) return true;
  }
  return false;
}

}  // namespace

SettingsStatus settings_get(AppState& state) {
  SettingsStatus status = settings_status(state);
  status.settings = setting_def_forms();
  return status;
}

std::expected<SettingsStatus, std::string> settings_put(AppHandle& app, AppState& state,
                                                        std::string name,
                                                        std::optional<std::string> value) {
  const SettingDef* def = find_setting(name);
  if (def == nullptr) return std::unexpected(std::string("Unknown setting."));
  const SettingFollowers& follow = def->followers;

  // None means removal from here on. The view points into `value`, which lives until the function
  // returns.
  std::optional<std::string_view> given;
  if (value) {
    const std::string_view trimmed = text::trim_white_space(*value);
    if (!trimmed.empty()) given = trimmed;
  }
  // Before anything changes (a secret's store never sees the value either).
  if (given && given->size() > kMaxSettingValueBytes) {
    // `store_setting` checks this too, but secrets do not pass through it, and the hooks before
    // the write would already have run.
    return std::unexpected(std::string(kSettingTooLong));
  }
  // The empty first choice is reached by removal, never by comparison.
  if (given && def->kind == SettingKind::choice && !is_choice_value(*def, *given)) {
    return std::unexpected(std::string("That is not one of the choices."));
  }

  const SettingsHooks& hooks = state.settings->hooks;
  // Stays none when the row does not ask for it or the hook is empty.
  std::optional<CurrentProvider> before;
  if (follow.reads_provider && hooks.read_current_provider) {
    before = hooks.read_current_provider(state);
  }
  // Pins the automatic choice; it stays stored even when the write below fails.
  if (follow.pins_ai_choice && hooks.fill_default_ai_choice) hooks.fill_default_ai_choice(state);

  if (def->kind == SettingKind::secret) {
    if (auto stored = state.secrets->write_secret(name, given); !stored) {
      return std::unexpected(std::move(stored.error()));
    }
  } else if (auto stored = store_setting(state, name, given); !stored) {
    return std::unexpected(std::move(stored.error().message));
  }

  // Reached only after a successful write. Each hook is tested first because calling an empty
  // `std::function` throws.
  if (follow.restarts_mcp_server && hooks.run_mcp_server) hooks.run_mcp_server(app);
  if (follow.applies_ai_mode && hooks.apply_ai_mode) hooks.apply_ai_mode(app);
  // Removing a key leaves the model alone, as there is no new source to fit.
  if (follow.fits_model_to && given && hooks.pick_model_for_source) {
    hooks.pick_model_for_source(app, *follow.fits_model_to);
  }
  if (follow.clears_ai_caches && hooks.clear_ai_caches) hooks.clear_ai_caches(state);
  if (follow.resets_chat && hooks.reset_chat_if_ai_changed) {
    hooks.reset_chat_if_ai_changed(app, before);
  }
  // Built after the hooks, so the answer includes settings they have stored by then.
  return settings_status(state);
}

std::expected<void, std::string> research_notice_accept(AppHandle&, AppState& state) {
  // Goes straight to `store_setting`, so no follower runs.
  auto stored = store_setting(state, kResearchNoticeKey, kVersion);
  if (!stored) return std::unexpected(std::move(stored.error().message));
  return {};
}

}  // namespace lumivane::app
