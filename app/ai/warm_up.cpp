/*
 * Sends the local assistant a tiny first request, so that a real question need not wait for the
 * instructions to be read. The command checks that the app is ready, `warm_up_local_assistant`
 * admits a single run, and `send_warm_up` chooses the pack, starts the server, compares it with
 * the last one warmed, sends and remembers. The running flag and the remembered server are shared
 * by the whole process.
 */
#include "app/ai/warm_up.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/ai/local_assistant.h"
#include "app/base/app_state.h"
#include "app/base/command_spec.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/local_models/local_servers_access.h"
#include "app/settings/settings.h"
#include "core/ai/chat_completions/client.h"
#include "core/assistant/on_device_request.h"
#include "core/local/pack_choice.h"
#include "core/net/policy.h"
#include "core/runtime/stop_flag.h"
#include "protocol/events/status.h"

namespace lumivane::app {

namespace {

namespace local_core = core::local;
using Outcome = std::expected<void, core::Failure>;

// For the whole process: one warm-up at a time, and the server last warmed up: its
// address, pack and a digest of its key, which every start draws afresh, so that a
// server started again on the same port is warmed up again.
std::atomic<bool> warm_up_running{false};
std::mutex last_warmed_mutex;
std::optional<std::string> last_warmed_server;

bool warmed_already(const std::string& key) {
  std::lock_guard lock(last_warmed_mutex);
  return last_warmed_server == key;
}

core::runtime::Task<Outcome> send_warm_up(AppHandle& app, AppState& state) {
  const local_core::ModelStore store = local_core::resolve_models_location(state.data_dir);
  const std::string setting = effective_plain_setting(state, "LOCAL_ASSISTANT").value_or("");
  // Chosen before the start, so that a missing pack is refused without starting anything; its id
  // and name are also needed below.
  const local_core::Pack* pack =
      local_core::select_local_assistant_pack(*state.local_runtime->catalog, store, setting);
  if (pack == nullptr) {
    co_return std::unexpected(
        core::Failure{core::FailureKind::refused, "No local assistant model is installed."});
  }

  // Taken before the start, so the logged seconds cover the server's start as well as the request.
  const auto started = std::chrono::steady_clock::now();
  auto starting = core::runtime::run_blocking([&app] { return start_local_assistant(app); });
  auto ran = co_await starting;
  if (!ran)
    co_return std::unexpected(core::Failure{core::FailureKind::internal, std::move(ran.error())});
  if (!*ran) co_return std::unexpected(std::move(ran->error()));
  // Its lease is held until the request has ended, so that the idle watchdog leaves the
  // server alone.
  LocalAssistantConnection connection = std::move(**ran);

  // For example, address A, pack p and digest 77 give "A#p#77"; a restart whose new key has digest
  // 78 gives "A#p#78", which no longer matches the remembered text.
  const std::string key =
      connection.client.base_url + "#" + pack->id + "#" +
      std::to_string(std::hash<std::string>{}(connection.client.api_key.value_or("")));
  // This can be asked only after the start, which supplies the address and the key. Returning here
  // drops the lease and shows no notice.
  if (warmed_already(key)) co_return Outcome{};
  emit_local_runtime(
      app, core::local::PackKind::assistant,
      "Preparing " + pack->name + ": it reads its instructions once (about a minute)\u2026");

  json::Object hello;
  hello.insert_or_assign("role", json::Value("user"));
  hello.insert_or_assign("content", json::Value("Hello"));
  core::ai::ResponsesRequest request =
      core::assistant::build_on_device_assistant_request(pack->id, {json::Value(std::move(hello))});
  request.max_output_tokens = 1;
  auto call = core::ai::chat_completions_complete(connection.client,
                                                  core::ai::write_responses_request(request),
                                                  core::runtime::make_stop_flag());
  auto answer = co_await call;
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  {
    // Remembered only after an answer, so that a failed warm-up is sent again next time.
    std::lock_guard lock(last_warmed_mutex);
    last_warmed_server = key;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "local assistant warm-up: %s ready after %.1f s\n", pack->id.c_str(),
               seconds);
  co_return Outcome{};
}

}  // namespace

core::runtime::Task<Outcome> warm_up_local_assistant(AppHandle& app, AppState& state) {
  // The order matters: with local mode off the exchange is not reached and the flag stays clear.
  // The exchange sets the flag and reads its old value in one step, so of two calls at once one
  // goes on and the other returns success.
  if (!core::net::local_mode_on() || warm_up_running.exchange(true)) co_return Outcome{};
  auto warming = send_warm_up(app, state);
  Outcome outcome = co_await warming;
  warm_up_running = false;
  // Sent without a text after success and failure alike, so that the "Preparing" notice does not
  // stay.
  emit_local_runtime(app, core::local::PackKind::assistant, std::nullopt);
  if (!outcome) {
    std::fprintf(stderr, "local assistant warm-up: %s\n", outcome.error().message.c_str());
  }
  co_return outcome;
}

core::runtime::Task<std::expected<void, std::string>> local_assistant_warm_up(AppHandle& app) {
  auto ready = ready_state(app, "local_assistant_warm_up");
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  auto warming = warm_up_local_assistant(app, **ready);
  auto outcome = co_await warming;
  if (!outcome) co_return std::unexpected(std::move(outcome.error().message));
  co_return std::expected<void, std::string>{};
}

}  // namespace lumivane::app
