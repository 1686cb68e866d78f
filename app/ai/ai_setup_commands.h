#pragma once

// The commands of the AI setup screen: the mode, the cloud source, the model and the
// pages it opens. Each change is stored, applied, announced with `ai-setup-changed` and
// answered with the status; a bad value is refused before anything is written.

#include <expected>
#include <optional>
#include <string>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "protocol/ai/setup_status.h"

namespace lumivane::app {

using SetupAnswer = std::expected<::lumivane::ai::AiSetupStatus, std::string>;

SetupAnswer ai_setup_choose(AppHandle& app, AppState& state, std::string mode,
                            std::optional<std::string> provider);
SetupAnswer ai_set_source(AppHandle& app, AppState& state, std::string source);
SetupAnswer ai_select_model(AppHandle& app, AppState& state, std::string model);
std::expected<void, std::string> ai_open_page(AppHandle& app, AppState& state, std::string page);

}  // namespace lumivane::app
