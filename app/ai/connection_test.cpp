/*
 * Tests one cloud source with the current settings and measures how long it took. The command
 * wraps the timed run, which in turn awaits the test itself; problems found on the way, such as an
 * unknown provider, become a failed outcome with a message and travel back as an ordinary result.
 */
#include "app/ai/connection_test.h"

#include <algorithm>
#include <utility>

#include "app/ai/provider_host.h"
#include "app/ai/ai_setup_slot.h"
#include "app/base/app_state.h"
#include "app/settings/settings.h"
#include "core/ai/setup/connection_test.h"

namespace lumivane::app {

namespace ai = core::ai;

namespace {

// The provider is taken by value so that the coroutine owns it across its suspensions; `app` is
// only a reference and must outlive the task.
core::runtime::Task<ai::ConnectionOutcome> test_source(AppHandle& app, std::string provider) {
  AppState& state = *app.state();
  const auto source = ::lumivane::ai::parse_provider_id(provider);
  if (!source) co_return ai::ConnectionOutcome::failed("Unknown provider.");
  auto collecting =
      core::runtime::run_blocking([&state] { return collect_effective_settings(state); });
  auto collected = co_await collecting;
  if (!collected) co_return ai::ConnectionOutcome::failed(std::move(collected.error()));
  // The settings, the host and the stop stay in this coroutine's frame until the test has been
  // awaited, so the test can refer to them.
  const EffectiveSettings settings = std::move(*collected);
  AppProviderHost host(app);
  // The program's end stops the test's request, and none is sent after it.
  const core::net::ExchangeStop stop(state.command_tasks.stop_token());
  auto testing = ai::test_provider_connection(*source, settings, state.ai_setup->endpoints,
                                              state.ai_setup->connection_test_limit, host, stop);
  co_return co_await testing;
}

}  // namespace

core::runtime::Task<ConnectionTestResult> run_connection_test(AppHandle& app,
                                                              std::string provider) {
  // A steady clock, so a change of the system time cannot distort the result. The time covers
  // reading the settings as well as the request.
  const auto start = std::chrono::steady_clock::now();
  auto testing = test_source(app, std::move(provider));
  ai::ConnectionOutcome outcome = co_await testing;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Part milliseconds are cut off, so 1250.9 ms gives 1250. The lower bound of zero keeps the
  // conversion to an unsigned number from wrapping.
  const auto millis = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  co_return ConnectionTestResult{outcome.ok, std::move(outcome.message),
                                 static_cast<std::uint64_t>(millis)};
}

core::runtime::Task<std::expected<ConnectionTestResult, std::string>> ai_test_connection(
    AppHandle& app, std::string provider) {
  auto testing = run_connection_test(app, std::move(provider));
  ConnectionTestResult result = co_await testing;
  // A failed test is still a value here, with `ok` false; the error side stays unused.
  co_return result;
}

}  // namespace lumivane::app
