#pragma once

// The connection test of one cloud source (core/ai/setup/connection_test.h) with the
// state's settings, addresses and accounts: answers whether it worked and how long it
// took. Never rejects; changes no setting and emits no event.

#include <expected>
#include <string>

#include "app/base/app_handle.h"
#include "core/runtime/task.h"
#include "protocol/ai/setup_status.h"

namespace lumivane::app {

using ::lumivane::ai::ConnectionTestResult;

core::runtime::Task<ConnectionTestResult> run_connection_test(AppHandle& app, std::string provider);

// The command: `run_connection_test` of `provider`.
core::runtime::Task<std::expected<ConnectionTestResult, std::string>> ai_test_connection(
    AppHandle& app, std::string provider);

}  // namespace lumivane::app
