#pragma once

// What a change of the settings asks of the parts of the program that follow them: the
// AI setup (which resolves the AI configuration, pins the automatic choice, applies the
// AI mode, adapts the model to a new key and reports the change to the page) and the
// MCP server (which restarts after a change of its settings). Those parts own the
// operations and install them in `AppState::settings` at setup, before the first
// command; after setup the hooks are only read. A hook left empty does nothing (and
// `resolve_ai_config` left empty resolves nothing), so that the settings work before
// every follower exists.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/ai/sources.h"
#include "protocol/settings/settings_values.h"

namespace lumivane::app {

class AppHandle;
struct AppState;

// The configuration every part reads: setting key to non-empty text, from the stored
// settings, the secrets, the ChatGPT sign-in marker and the environment. It holds
// secrets: never log or show it.
using EffectiveSettings = settings::SettingsValues;

// The provider and the model id sent to it, as the AI configuration resolves them.
struct CurrentProvider {
  ai::ProviderKind kind = ai::ProviderKind::openai;
  std::string model;
  friend bool operator==(const CurrentProvider&, const CurrentProvider&) = default;
};

// What the settings status shows of the resolved AI configuration.
struct AiConfigSummary {
  std::string provider_label;  // "On this computer" in local mode
  std::string destination;     // who receives the data
  bool has_api_key = false;
};

struct SettingsHooks {
  std::function<std::optional<AiConfigSummary>(const EffectiveSettings&)> resolve_ai_config;
  std::function<std::optional<CurrentProvider>(AppState&)> read_current_provider;
  // Stores the model and provider in use as `AI_MODEL` and `VELTRA_PROVIDER` when they
  // have no value (not in local mode).
  std::function<void(AppState&)> fill_default_ai_choice;
  std::function<void(AppHandle&)> apply_ai_mode;
  // After a provider's key was stored: makes the model and the mode fit that source.
  std::function<void(AppHandle&, ai::AiSource)> pick_model_for_source;
  std::function<void(AppState&)> clear_ai_caches;
  // Resets the conversation when the provider or model differs from `before`; always
  // tells the page that the AI setup changed.
  std::function<void(AppHandle&, const std::optional<CurrentProvider>& before)>
      reset_chat_if_ai_changed;
  // Starts the MCP server task again, which starts, restarts or stops the server as its
  // settings say; returns without waiting for it.
  std::function<void(AppHandle&)> run_mcp_server;
};

// The settings' slot of the application state.
struct SettingsSlot {
  // Held by `store_setting` from its read of the stored object to the end of its write,
  // so that writers of different keys never lose each other's changes.
  std::mutex write;
  SettingsHooks hooks;
};

}  // namespace lumivane::app
