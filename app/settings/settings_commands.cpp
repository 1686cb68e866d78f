#include "app/settings/settings_commands.h"

#include <cstdlib>

#include "app/settings/setting_defs.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"
#include "protocol/version.h"

namespace lumivane::app {

namespace {

constexpr std::string_view kResearchNoticeKey = "RESEARCH_NOTICE_ACCEPTED";

// The source whose key the setting is, for the five provider keys.
std::optional<ai::AiSource> source_of_key(std::string_view key) {
  if (key == "OPENAI_API_KEY") return ai::AiSource::openai;
  if (key == "GEMINI_API_KEY") return ai::AiSource::gemini;
  if (key == "HALVORIX_API_KEY") return ai::AiSource::halvorix;
  if (key == "ANTHROPIC_API_KEY") return ai::AiSource::anthropic;
  if (key == "OPENROUTER_API_KEY") return ai::AiSource::openrouter;
  return std::nullopt;
}

bool is_choice_value(const SettingDef& def, std::string_view value) {
  for (const SettingChoice& choice : def.choices) {
    if (choice.value == value) return true;
  }
  return false;
}

}  // namespace

SettingsStatus settings_get(AppState& state) {
  return settings_status(state);
}

std::expected<SettingsStatus, std::string> settings_put(AppHandle& app, AppState& state,
                                                        std::string name,
                                                        std::optional<std::string> value) {
  const SettingDef* def = find_setting(name);
  if (def == nullptr) return std::unexpected(std::string("Unknown setting."));
  const bool mcp = name.starts_with("MCP_");

  std::optional<std::string_view> given;
  if (value) {
    const std::string_view trimmed = text::trim_white_space(*value);
    if (!trimmed.empty()) given = trimmed;
  }
  // The empty first choice is reached by removal, never by comparison.
  if (given && def->kind == SettingKind::choice && !is_choice_value(*def, *given)) {
    return std::unexpected(std::string("That is not one of the choices."));
  }

  const SettingsHooks& hooks = state.settings.hooks;
  const bool ai_group = def->group == kAiSettingsGroup;
  std::optional<CurrentProvider> before;
  if (ai_group) {
    if (hooks.read_current_provider) before = hooks.read_current_provider(state);
    // Pins the automatic choice; it stays stored even when the write below fails.
    if (name != "AI_MODEL" && hooks.fill_default_ai_choice) hooks.fill_default_ai_choice(state);
  }

  auto stored = def->kind == SettingKind::secret ? state.secrets.write_secret(name, given)
                                                 : store_setting(state, name, given);
  if (!stored) return std::unexpected(std::move(stored.error()));

  if (mcp && hooks.run_mcp_server) hooks.run_mcp_server(app);

  const bool gateway = name == "HALVORIX_AI_URL";
  if (ai_group) {
    if (name == "AI_MODE" && hooks.apply_ai_mode) hooks.apply_ai_mode(app);
    if (const auto source = source_of_key(name); source && given && hooks.pick_model_for_source) {
      hooks.pick_model_for_source(app, *source);
    }
  }
  if ((name == "HALVORIX_API_KEY" || gateway) && hooks.clear_ai_caches) {
    hooks.clear_ai_caches(state);
  }
  if ((ai_group || gateway) && hooks.reset_chat_if_ai_changed) {
    hooks.reset_chat_if_ai_changed(app, before);
  }
  return settings_status(state);
}

std::expected<void, std::string> research_notice_accept(AppHandle&, AppState& state) {
  return store_setting(state, kResearchNoticeKey, kVersion);
}

events::AppInfo app_info(AppHandle&, AppState& state) {
  events::AppInfo info;
  info.version = std::string(kVersion);
  info.dataDir = text::clean_utf8(state.data_dir.string());
  info.debug = false;
  info.assetBase = std::string(kAssetBase);
  const char* first_run = std::getenv("LUMIVANE_FIRST_RUN");
  if (std::getenv("LUMIVANE_SCRIPT") != nullptr &&
      (first_run == nullptr || std::string_view(first_run) != "1")) {
    info.researchNotice = false;
  } else {
    info.researchNotice = !effective_plain_setting(state, kResearchNoticeKey).has_value();
  }
  return info;
}

}  // namespace lumivane::app
