#pragma once

// How a change of the AI setup reaches the running program: the AI mode applied to the
// network policy and to the work that uses the network, the automatic choice pinned,
// the model fitted to a new key, the conversation reset when the provider or model
// changed. The settings command and the account tasks call these through the settings
// hooks, which `install_ai_setup` fills at setup.

#include <optional>

#include "app/base/app_handle.h"
#include "app/settings/settings_hooks.h"
#include "protocol/ai/sources.h"

namespace lumivane::app {

// Sets local mode from the effective `AI_MODE` (on for exactly "local"). Turning it on
// stops the chat turn, voice mode, the scan review, the report generation and the
// network jobs; turning it off stops the chat turn and, in the background, the local
// assistant server once it is idle. No change, nothing more.
void apply_ai_mode(AppHandle& app);

// The kind and model id of the resolved configuration; none when it does not resolve.
std::optional<CurrentProvider> read_current_provider(AppState& state);

// Resets the conversation when the provider or model differs from `before`; always
// emits `ai-setup-changed`.
void reset_chat_if_ai_changed(AppHandle& app, const std::optional<CurrentProvider>& before);

// Stores the model in use as `AI_MODEL`, and its preferred source as `VELTRA_PROVIDER`
// when that is unset, unless `AI_MODEL` is set or the mode is local. Failures ignored.
void fill_default_ai_choice(AppState& state);

// After `source`'s key was stored or its sign-in succeeded: picks a model the source
// runs when the model in use has no source, and switches an unchosen or off mode to
// cloud. Failures ignored.
void pick_model_for_source(AppHandle& app, ::lumivane::ai::AiSource source);

// Forgets the credits account's last answer and problem.
void clear_ai_caches(AppState& state);

// Installs the operations above, the configuration summary and the status builder in
// the state's hooks.
void install_ai_setup(AppState& state);

}  // namespace lumivane::app
