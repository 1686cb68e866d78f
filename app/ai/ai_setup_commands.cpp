/*
 * Checks a choice from the setup screen, writes it to the settings and lets the running program
 * catch up. The changing commands share one order: validate, note the provider in use, store,
 * apply the mode where it may have changed, then compare with the noted provider and answer with a
 * fresh status. Noting it before the first write matters, as the comparison would otherwise find
 * no difference and keep the old conversation. Opening a page only maps a name to an address.
 */
#include "app/ai/ai_setup_commands.h"

#include "app/ai/account_access.h"
#include "app/ai/ai_readiness.h"
#include "app/ai/ai_setup_hooks.h"
#include "app/ai/ai_setup_slot.h"
#include "app/ai/ai_setup_status.h"
#include "app/settings/settings.h"
#include "core/ai/credits/credits_gateway.h"
#include "core/ai/setup/ai_config.h"

namespace lumivane::app {

namespace ai = core::ai;

namespace {

constexpr std::string_view kBadMode = "Choose Cloud, Local or Off.";
constexpr std::string_view kUnknownProvider = "Unknown provider.";
constexpr std::string_view kUnknownModel = "That model is not in the list.";
constexpr std::string_view kUnknownPage = "Unknown page.";

std::unexpected<std::string> refused(std::string_view text) {
  return std::unexpected(std::string(text));
}

std::expected<void, std::string> store(AppState& state, std::string_view key,
                                       std::string_view value) {
  auto stored = store_setting(state, key, value);
  if (!stored) return std::unexpected(std::move(stored.error().message));
  return {};
}

}  // namespace

SetupAnswer ai_setup_choose(AppHandle& app, AppState& state, std::string mode,
                            std::optional<std::string> provider) {
  if (mode != "cloud" && mode != "local" && mode != "off") return refused(kBadMode);
  if (provider) {
    const auto route = ::lumivane::ai::parse_source_route(*provider);
    if (!route || *route == ai::ProviderKind::local) return refused(kUnknownProvider);
  }
  const auto before = read_current_provider(state);
  // Must run before the mode is stored: it does nothing once the mode reads as local, so storing
  // "local" first would leave the model in use unpinned. A provider given by the caller is stored
  // later and so wins over the one filled in.
  fill_default_ai_choice(state);
  if (auto stored = store(state, "AI_MODE", mode); !stored) return std::unexpected(stored.error());
  if (provider) {
    if (auto stored = store(state, "VELTRA_PROVIDER", *provider); !stored) {
      return std::unexpected(stored.error());
    }
  }
  apply_ai_mode(app);
  reset_chat_if_ai_changed(app, before);
  return build_ai_setup_status(state);
}

SetupAnswer ai_set_source(AppHandle& app, AppState& state, std::string source) {
  if (!::lumivane::ai::parse_provider_id(source)) return refused(kUnknownProvider);
  const auto before = read_current_provider(state);
  fill_default_ai_choice(state);
  if (auto stored = store(state, "VELTRA_PROVIDER", source); !stored) {
    return std::unexpected(stored.error());
  }
  reset_chat_if_ai_changed(app, before);
  return build_ai_setup_status(state);
}

SetupAnswer ai_select_model(AppHandle& app, AppState& state, std::string model) {
  if (::lumivane::ai::find_model(::lumivane::ai::load_cloud_catalogue(), model) == nullptr) {
    return refused(kUnknownModel);
  }
  const auto before = read_current_provider(state);
  if (auto stored = store(state, "AI_MODEL", model); !stored)
    return std::unexpected(stored.error());
  // A mode already on cloud needs no write. From any other mode, picking a cloud model also
  // switches to cloud, and applying that lifts local mode if it was on.
  if (ai::read_ai_mode(collect_effective_settings(state)) != ai::AiMode::cloud) {
    if (auto stored = store(state, "AI_MODE", "cloud"); !stored) {
      return std::unexpected(stored.error());
    }
    apply_ai_mode(app);
  }
  reset_chat_if_ai_changed(app, before);
  return build_ai_setup_status(state);
}

std::expected<void, std::string> ai_open_page(AppHandle& app, AppState& state, std::string page) {
  const ai::ProviderEndpoints& endpoints = state.ai_setup->endpoints;
  // Called only for the credits pages, so the settings are read when one is asked for and the
  // address follows the gateway set at that moment.
  const auto site = [&] {
    return ai::credits_site_root(credits_gateway_base(state, collect_effective_settings(state)));
  };
  // "<route>-keys" is the page where that route's keys are made.
  const auto key_page = [&]() -> std::string {
    constexpr std::string_view kKeys = "-keys";
    if (!page.ends_with(kKeys)) return {};
    // For "x-keys" the length is 6 and the suffix 5, so "x" is parsed as the route. An unknown
    // route gives empty text, which sends the caller on to the fixed page names.
    const auto kind = ::lumivane::ai::parse_source_route(
        std::string_view(page).substr(0, page.size() - kKeys.size()));
    return kind ? endpoints.key_page(*kind) : std::string();
  };
  std::string address;
  if (std::string keys = key_page(); !keys.empty()) {
    address = std::move(keys);
  } else if (page == "credits-plans") {
    address = site() + "/credits";
  } else if (page == "credits-terms") {
    address = site() + "/credits/terms";
  } else if (page == "credits-account") {
    address = site() + "/account";
  } else {
    return refused(kUnknownPage);
  }
  return open_in_browser(app, address);
}

}  // namespace lumivane::app
