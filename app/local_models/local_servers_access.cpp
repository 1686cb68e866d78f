/*
 * Turns a request for a local model server into access to a running one. Each ensure call picks an
 * installed pack, or refuses when there is none, and hands it to ensure_for, which makes room in
 * memory, acquires the server and keeps the page informed through emit_local_runtime. They all
 * work on the one LocalRuntimeSlot of the application state, whose watchdog group also supplies
 * the stop token that ends a start in progress. The state must be in place in `app` before an
 * ensure call.
 */
#include "app/local_models/local_servers_access.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/base/app_state.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/settings/settings.h"
#include "core/local/idle_watch.h"
#include "core/local/pack_choice.h"
#include "protocol/events/status.h"
#include "protocol/events/table.h"

namespace lumivane::app {

namespace {

namespace local_core = core::local;

constexpr std::string_view kNoAssistantPack =
    "Download a model for this computer in Settings \u203a AI to use the assistant.";
constexpr std::string_view kNoSegmentationPack =
    "Download TotalSegmentator in Settings \u203a AI to find organs on this computer.";
constexpr std::string_view kStartingSegmentation = "Starting TotalSegmentator on this computer\u2026";

// Every kind other than segmentation is reported as the assistant, so a new PackKind needs its own
// case here.
events::LocalRuntimeKind event_kind(local_core::PackKind kind) {
  return kind == local_core::PackKind::segmentation ? events::LocalRuntimeKind::segmentation
                                                    : events::LocalRuntimeKind::assistant;
}

std::expected<local_core::LocalServerAccess, core::Failure> ensure_for(AppHandle& app,
                                                                       const local_core::Pack& pack,
                                                                       std::string notice) {
  AppState& state = *app.state();
  LocalRuntimeSlot& runtime = *state.local_runtime;
  // Comes before the acquire so that memory held by the other kind's server can be given back
  // before this one loads. The result is dropped because the start is tried either way.
  make_room_for_runtime(app, pack);
  const local_core::ModelStore store = local_core::resolve_models_location(state.data_dir);
  // Segmentation keeps the count of 1 and skips the hardware probe. Other packs get one thread per
  // core, with 0 raised to 1: 8 cores give 8 threads, a count of 0 gives 1.
  std::uint64_t threads = 1;
  if (pack.kind != local_core::PackKind::segmentation) {
    threads = std::max<std::uint64_t>(runtime.hardware.get(store.modelsDir).cores, 1);
  }
  auto access = local_core::acquire_local_server(
      runtime.servers, pack, store, *runtime.catalog, threads,
      [&] { emit_local_runtime(app, pack.kind, notice); },
      // The program's end stops a start still waiting.
      runtime.watchdog.stop_token());
  // Sent after success and failure alike, as `access` is not looked at first; otherwise a failed
  // start would leave its loading notice on the page.
  emit_local_runtime(app, pack.kind, std::nullopt);
  return access;
}

}  // namespace

void emit_local_runtime(AppHandle& app, core::local::PackKind kind,
                        std::optional<std::string> text) {
  app.emit(events::serialize_local_runtime_event(events::kLocalRuntime,
                                                 {event_kind(kind), std::move(text)}));
}

// Without an installed pack there is nothing to start: a rule of this computer refuses.
core::Failure no_pack(std::string_view text) {
  return {core::FailureKind::refused, std::string(text)};
}

std::expected<local_core::LocalServerAccess, core::Failure> ensure_local_server(AppHandle& app) {
  AppState& state = *app.state();
  const local_core::ModelStore store = local_core::resolve_models_location(state.data_dir);
  // An unset LOCAL_ASSISTANT is passed on as an empty string, which leaves the choice to
  // select_local_assistant_pack.
  const std::string setting = effective_plain_setting(state, "LOCAL_ASSISTANT").value_or("");
  const local_core::Pack* pack =
      local_core::select_local_assistant_pack(*state.local_runtime->catalog, store, setting);
  if (pack == nullptr) return std::unexpected(no_pack(kNoAssistantPack));
  return ensure_for(app, *pack, "Loading " + pack->name + " on this computer\u2026");
}

std::expected<local_core::LocalServerAccess, core::Failure> ensure_local_segmentation_server(
    AppHandle& app) {
  AppState& state = *app.state();
  const local_core::ModelStore store = local_core::resolve_models_location(state.data_dir);
  const local_core::Pack* pack =
      local_core::find_installed_segmentation_pack(*state.local_runtime->catalog, store);
  if (pack == nullptr) return std::unexpected(no_pack(kNoSegmentationPack));
  return ensure_for(app, *pack, std::string(kStartingSegmentation));
}

bool make_room_for_runtime(AppHandle& app, const local_core::Pack& pack) {
  LocalRuntimeSlot& runtime = *app.state()->local_runtime;
  return local_core::make_room_for_runtime(
      runtime.servers, *runtime.catalog, pack, runtime.available_memory,
      [&app](local_core::PackKind kind, const std::string& text) {
        // The notice goes out under the kind the callback gives, which need not be the kind of
        // `pack`.
        emit_local_runtime(app, kind, text);
      });
}

void start_local_model_idle_watchdog(AppHandle& app) {
  AppState* state = app.state();
  if (state == nullptr || state->local_runtime->watchdog.any()) return;
  // The job keeps a reference to the servers and its own copy of the stop token. The reference
  // stays good because the slot destroys `watchdog` before `servers`.
  local_core::LocalServers& servers = state->local_runtime->servers;
  core::runtime::JobGroup& watchdog = state->local_runtime->watchdog;
  // Refused only once the program ends, when nothing is left to watch.
  (void)watchdog.start_blocking([&servers, stop = watchdog.stop_token()](const core::runtime::StopFlag&) {
    local_core::watch_local_model_idle(servers, stop);
  });
}

}  // namespace lumivane::app
