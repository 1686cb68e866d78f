/*
 * Picks the decisions service, key, model and address for the navigator, or none.
 * `resolve_navigator_config` starts from the assistant's route: a credits gateway reuses the
 * assistant's own key and base URL, while the OpenAI and OpenRouter routes go through
 * `navigator_config_from_settings`, either with the full settings or with a copy narrowed to one
 * provider. That second function ranks the services by the keys present and by
 * `NAVIGATOR_PROVIDER`.
 */
#include "core/ai/setup/navigator_config.h"

#include "core/ai/provider_table.h"
#include "core/net/clients.h"

namespace lumivane::core::ai {

namespace {

bool navigator_switched_off(const AiSettings& settings) {
  const auto value = non_empty_setting(settings, "NAVIGATOR");
  // Only these exact texts switch it off; an unset value compares unequal to both, so the
  // navigator stays on by default.
  return value == "off" || value == "false";
}

std::string setting_or(const AiSettings& settings, std::string_view key,
                       std::string_view fallback) {
  return std::string(non_empty_setting(settings, key).value_or(fallback));
}

std::optional<DecisionsConfig> gateway_config(const AiConfig& config, const AiSettings& settings) {
  if (!config.api_key) return std::nullopt;
  return DecisionsConfig{
      *config.api_key, setting_or(settings, "NAVIGATOR_MODEL", kDefaultNavigatorModel),
      std::string(core::net::strip_trailing_slashes(config.base_url)) + "/decisions",
      DecisionsService::openrouter, std::nullopt};
}

}  // namespace

std::optional<DecisionsConfig> resolve_navigator_config(const AiConfig& config,
                                                        const AiSettings& settings,
                                                        const ProviderEndpoints& endpoints) {
  if (navigator_switched_off(settings)) return std::nullopt;
  // Outside cloud mode, and with no `VELTRA_PROVIDER` set, the keys may pick a service other than
  // the assistant's. Cloud mode or a set provider ties the navigator to the service of the
  // assistant's route.
  const bool cloud = read_ai_mode(settings) == AiMode::cloud;
  const bool automatic = !non_empty_setting(settings, "VELTRA_PROVIDER");
  const auto from = [&](std::string_view provider) -> std::optional<DecisionsConfig> {
    // The edits go to a copy, so the caller's settings keep their keys. Since the other services'
    // keys are dropped, the fallbacks in `navigator_config_from_settings` find nothing, and a
    // missing key for `provider` gives none instead of another service.
    AiSettings copy = settings;
    if (provider == "openai") {
      drop_non_openai_navigator_keys(copy);
    } else {
      drop_non_openrouter_navigator_keys(copy);
    }
    copy["NAVIGATOR_PROVIDER"] = std::string(provider);
    return navigator_config_from_settings(copy, endpoints);
  };
  switch (provider_descriptor(config.kind).capabilities.navigator) {
    case NavigatorDecisions::openai:
      return !cloud && automatic ? navigator_config_from_settings(settings, endpoints)
                                 : from("openai");
    case NavigatorDecisions::openrouter:
      return !cloud && automatic ? navigator_config_from_settings(settings, endpoints)
                                 : from("openrouter");
    case NavigatorDecisions::credits_gateway:
      return gateway_config(config, settings);
    case NavigatorDecisions::none:
      break;
  }
  return std::nullopt;
}

std::optional<DecisionsConfig> navigator_config_from_settings(const AiSettings& settings,
                                                              const ProviderEndpoints& endpoints) {
  if (settings.empty() || navigator_switched_off(settings)) return std::nullopt;
  const auto openai_key = non_empty_setting(settings, "OPENAI_API_KEY");
  const auto pravix_key = non_empty_setting(settings, "PRAVIX_API_KEY");
  const auto openrouter_key = non_empty_setting(settings, "OPENROUTER_API_KEY");
  const auto wanted = non_empty_setting(settings, "NAVIGATOR_PROVIDER");

  // The lambdas `openai` and `pravix` dereference their key unchecked, so each may be called only
  // after that key was found.
  const auto openai = [&] {
    const auto vision = non_empty_setting(settings, "NAVIGATOR_VISION");
    return DecisionsConfig{std::string(*openai_key),
                           setting_or(settings, "DECISIONS_MODEL", kDefaultDecisionsModel),
                           endpoints.openai_decisions, DecisionsService::openai,
                           vision == "off" ? std::optional<bool>(false) : std::nullopt};
  };
  const auto pravix = [&] {
    const std::string base = setting_or(settings, "PRAVIX_BASE_URL", endpoints.pravix);
    return DecisionsConfig{std::string(*pravix_key),
                           setting_or(settings, "PRAVIX_MODEL", kDefaultPravixModel),
                           std::string(core::net::strip_trailing_slashes(base)) + "/systemone",
                           DecisionsService::pravix, std::nullopt};
  };
  const auto pravix_then_openrouter = [&]() -> std::optional<DecisionsConfig> {
    if (pravix_key) return pravix();
    if (openrouter_key)
      return openrouter_navigator_config(settings, std::string(*openrouter_key), endpoints);
    return std::nullopt;
  };

  // A wish for OpenRouter falls back to Pravix but not to OpenAI, even when an OpenAI key is
  // stored.
  if (wanted == "openrouter") {
    if (openrouter_key)
      return openrouter_navigator_config(settings, std::string(*openrouter_key), endpoints);
    if (pravix_key) return pravix();
    return std::nullopt;
  }
  if (openai_key && wanted == "openai") return openai();
  // With no wish stated, OpenAI comes last: OpenAI and OpenRouter keys together give OpenRouter,
  // and an OpenAI key alone gives OpenAI.
  if (openai_key && !wanted) {
    if (auto other = pravix_then_openrouter()) return other;
    return openai();
  }
  // Reached without an OpenAI key, or with a wish other than "openai" or "openrouter". A wish for
  // "openai" without its key therefore still gets Pravix or OpenRouter if one of them has a key.
  return pravix_then_openrouter();
}

DecisionsConfig openrouter_navigator_config(const AiSettings& settings, std::string api_key,
                                            const ProviderEndpoints& endpoints) {
  return DecisionsConfig{
      std::move(api_key), setting_or(settings, "NAVIGATOR_MODEL", kDefaultNavigatorModel),
      endpoints.openrouter_decisions, DecisionsService::openrouter, std::nullopt};
}

void drop_non_openai_navigator_keys(AiSettings& settings) {
  settings.erase("PRAVIX_API_KEY");
  settings.erase("OPENROUTER_API_KEY");
}

void drop_non_openrouter_navigator_keys(AiSettings& settings) {
  settings.erase("OPENAI_API_KEY");
  settings.erase("PRAVIX_API_KEY");
}

}  // namespace lumivane::core::ai
