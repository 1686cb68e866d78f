#pragma once

// The AI setup's slot of the application state: where the providers are (tests point
// them at loopback fakes before the first use), how the environment and the log are
// reached (tests inject both), and the background work it starts, which the state waits
// for before it goes.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/accounts_slot.h"
#include "core/ai/setup/provider_endpoints.h"
#include "core/runtime/stop_flag.h"

namespace lumivane::app {

struct AppState;

// The built-in addresses, except that a test start points OpenAI's API and its decisions
// endpoint (the address followed by "/decisions") at its own server with the
// environment variable LUMIVANE_DEV_OPENAI_URL (an http address on this computer, or
// https).
core::ai::ProviderEndpoints endpoints_in_use();

// What a change of the AI setup asks of the features that use the models (the chat, the
// scan review, the report): each installs its own part at setup, before the first
// command, so that the AI setup includes none of them. An empty one does nothing.
struct AiSetupFollowers {
  // The chat turn, stopped whenever the AI mode changes.
  std::function<void(AppState&)> stop_chat;
  // The conversation, started anew when the provider or the model changed.
  std::function<void(AppState&)> reset_conversation;
  // The other work that uses the network, stopped when local mode turns on.
  std::vector<std::function<void(AppState&)>> stop_cloud_work;
};

struct AiSetupSlot {
  // The background work under `parent`, which must outlive the slot.
  explicit AiSetupSlot(core::runtime::JobNode& parent) : tasks(parent) {}
  // Stops the background work and waits for it.
  ~AiSetupSlot();

  core::ai::ProviderEndpoints endpoints = endpoints_in_use();
  // The environment variable `name`, none when unset.
  std::function<std::optional<std::string>(std::string_view name)> read_env;
  // One diagnostic line (without its line break).
  std::function<void(std::string_view line)> log;
  // How long the connection test waits for a provider.
  std::chrono::milliseconds connection_test_limit{20'000};
  // How long the stop of the local server waits between its attempts.
  std::chrono::milliseconds local_stop_retry{500};
  AiSetupFollowers followers;

  AccountTasks tasks;
  // Set when the tasks are stopped (the state's end); the background work ends at its
  // next look.
  const core::runtime::StopFlag& closing = tasks.stop_flag();
};

// The environment through the slot's reader (the process environment by default).
std::optional<std::string> read_environment(const AiSetupSlot& slot, std::string_view name);
// A diagnostic line through the slot's log (standard error by default).
void log_line(const AiSetupSlot& slot, std::string_view line);

}  // namespace lumivane::app
