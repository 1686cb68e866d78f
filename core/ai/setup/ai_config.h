#pragma once

// The resolved AI configuration: from the effective settings and the built-in cloud
// model list, which source and model each model request uses, which key authorises it,
// and what the page says about it. Everything here is a pure function of its arguments;
// callers collect the settings afresh for every resolution, so a changed setting counts
// at the next one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ai/setup/provider_endpoints.h"
#include "protocol/ai/model_catalogue.h"
#include "protocol/ai/sources.h"
#include "protocol/settings/settings_values.h"

namespace lumivane::core::ai {

using ::lumivane::ai::AiSource;
using ::lumivane::ai::Catalogue;
using ::lumivane::ai::Model;
using ::lumivane::ai::ProviderKind;
// Setting key to non-empty text (see app/settings/settings.h). Holds secrets.
using AiSettings = ::lumivane::settings::SettingsValues;

inline constexpr std::string_view kAiOffText =
    "AI is off. Choose Cloud or Local in Settings \u203a AI to use it.";
inline constexpr std::string_view kBadProviderText =
    "VELTRA_PROVIDER must be halvorix, openai, chatgpt, anthropic, gemini or openrouter.";
// The catalogue id of the OpenAI fallback model (legacy, the previous default).
inline constexpr std::string_view kOpenAiFallbackModel = "gpt-6-nova";
inline constexpr std::string_view kAnthropicFallbackModel = "claude-sonnet-5.5";

// `AI_MODE`: only the exact texts "cloud", "local" and "off" choose a mode.
enum class AiMode : std::uint8_t { not_chosen, cloud, local, off };

// The six cloud sources in their choice order.
inline constexpr AiSource kAllSources[] = {AiSource::halvorix, AiSource::openai,
                                           AiSource::chatgpt,  AiSource::anthropic,
                                           AiSource::gemini,   AiSource::openrouter};

struct AiConfig {
  std::string model;            // the id sent to the provider
  std::string model_name;       // display name
  std::string catalogue_model;  // catalogue id; empty in local mode
  std::string review_model;     // for per-image review work
  std::string base_url;         // empty in local mode
  std::optional<std::string> api_key;
  std::string provider_label;
  std::string key_setting;  // empty in local mode
  std::string destination;
  ProviderKind kind = ProviderKind::openai;
  friend bool operator==(const AiConfig&, const AiConfig&) = default;
};

AiMode read_ai_mode(const AiSettings& settings);
// The value when the key is present and not empty; a view into `settings`.
std::optional<std::string_view> non_empty_setting(const AiSettings& settings, std::string_view key);
// `VELTRA_PROVIDER` when it names a source; none when unset or another text.
std::optional<AiSource> selected_source(const AiSettings& settings);
bool source_has_key(const AiSettings& settings, AiSource source);
bool has_openai_compatible_key(const AiSettings& settings);

// The id the source is sent for the model (a view into `model`), or none when it does not
// offer it.
std::optional<std::string_view> model_id_for_provider(const Model& model, AiSource source);
const Model* find_model_by_provider_id(const Catalogue& catalogue, AiSource source,
                                       std::string_view id);
// In the order openai, chatgpt, anthropic, gemini, halvorix, openrouter.
std::vector<AiSource> sources_offering_model(const Model& model);

// The first model, not marked legacy, that `source` runs as its own; null when it runs
// models through a gateway or has none.
const Model* first_own_model(const Catalogue& catalogue, AiSource source);

// The model in use and the preferred source; the model lives in `catalogue`.
struct CatalogueChoice {
  const Model* model = nullptr;  // never null
  std::optional<AiSource> preferred;
};
CatalogueChoice current_catalogue_model(const AiSettings& settings, const Catalogue& catalogue);

std::optional<AiSource> choose_source_for_model(const Model& model,
                                                std::optional<AiSource> preferred,
                                                const AiSettings& settings);

// The base URL of a source by the provider table.
std::string source_base_url(const AiSettings& settings, AiSource source,
                            const ProviderEndpoints& endpoints);

AiConfig provider_settings(const AiSettings& settings, const Catalogue& catalogue,
                           const Model& model, AiSource source,
                           const ProviderEndpoints& endpoints = builtin_provider_endpoints());

// Fails with `kAiOffText` or `kBadProviderText`. A missing key is no failure.
std::expected<AiConfig, std::string> resolve_ai_config(
    const AiSettings& settings, const Catalogue& catalogue = ::lumivane::ai::load_cloud_catalogue(),
    const ProviderEndpoints& endpoints = builtin_provider_endpoints());

// The model id and the base URL, in that order (the scan review keeps them).
std::pair<std::string, std::string> copy_base_url_and_model(const AiConfig& config);

}  // namespace lumivane::core::ai
