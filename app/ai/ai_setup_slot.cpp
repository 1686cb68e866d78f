/*
 * Supplies the AI setup's default addresses, environment reader and log: a function injected into
 * the slot wins, otherwise the process environment or standard error is used.
 */
#include "app/ai/ai_setup_slot.h"

#include <cstdio>

#include "core/net/clients.h"
#include "core/runtime/environment.h"

namespace lumivane::app {

core::ai::ProviderEndpoints endpoints_in_use() {
  core::ai::ProviderEndpoints endpoints = core::ai::builtin_provider_endpoints();
  const auto url = core::runtime::environment_variable("LUMIVANE_DEV_OPENAI_URL");
  if (url && !url->empty()) {
    const std::string base(core::net::strip_trailing_slashes(*url));
    // The trailing slashes go first, so a value ending in "/v1/" gives "/v1" here and
    // "/v1/decisions" below, without a double slash.
    endpoints.api(::lumivane::ai::ProviderKind::openai) = base;
    endpoints.openai_decisions = base + "/decisions";
  }
  return endpoints;
}

AiSetupSlot::~AiSetupSlot() = default;  // the tasks' destructor stops and waits

std::optional<std::string> read_environment(const AiSetupSlot& slot, std::string_view name) {
  if (slot.read_env) return slot.read_env(name);
  return core::runtime::environment_variable(name);
}

void log_line(const AiSetupSlot& slot, std::string_view line) {
  if (slot.log) {
    slot.log(line);
    return;
  }
  // A view need not end in a null character, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace lumivane::app
