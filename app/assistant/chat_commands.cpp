#include "app/assistant/chat_commands.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "app/ai/ai_readiness.h"
#include "app/ai/ai_setup_slot.h"
#include "app/ai/model_factories.h"
#include "app/assistant/assistant_commands.h"
#include "app/assistant/assistant_slots.h"
#include "app/assistant/viewer_round_trip.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/settings/settings.h"
#include "core/ai/setup/navigator_config.h"
#include "core/assistant/chat_turn.h"
#include "core/local/pack_choice.h"
#include "core/runtime/environment.h"
#include "core/runtime/held_deadline.h"
#include "protocol/events/table.h"
#include "protocol/text/unsigned_decimal.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::app {

namespace {

namespace ai = core::ai;
namespace assistant = core::assistant;
using assistant::AiError;

constexpr std::size_t kErrorUnits = 300;

// What a job needs from `chat_send`.
struct ChatJob {
  assistant::ChatRequest request;
  ai::AiConfig config;
  std::shared_ptr<const ai::Decider> decider;
  assistant::NavigatorLimits limits;
  core::runtime::StopFlag stop;
  std::uint64_t generation = 0;
  assistant::Conversation conversation;
};

void emit_chat_event(AppHandle& app, const events::ChatEvent& event) {
  app.emit(events::serialize_chat_event(events::kChatEvent, event));
}

void emit_error(AppHandle& app, std::string message) {
  emit_chat_event(app, events::chat_event::Error{std::move(message)});
}

// The viewer's executor with the turn's deadline held while a tool runs: a tool keeps a
// time limit of its own, and only model and decisions waits count against the deadline.
class DeadlineHeldExecutor final : public assistant::ViewerExecutor {
 public:
  DeadlineHeldExecutor(std::shared_ptr<assistant::ViewerExecutor> inner,
                       std::shared_ptr<core::runtime::HeldDeadline> deadline)
      : inner_(std::move(inner)), deadline_(std::move(deadline)) {}
  std::expected<assistant::ViewerOutput, AiError> execute(std::string_view name,
                                                          json::Value arguments,
                                                          assistant::CallCancel& cancel) override {
    const core::runtime::HeldDeadline::Hold held(*deadline_);
    return inner_->execute(name, std::move(arguments), cancel);
  }

 private:
  const std::shared_ptr<assistant::ViewerExecutor> inner_;
  const std::shared_ptr<core::runtime::HeldDeadline> deadline_;
};

void call_hook(const std::function<void()>& hook) {
  if (hook) hook();
}

// The error event of a failed turn: a stop (the user's, or any stop seen with the end of
// the turn) reads as stopped, the deadline as its own time-out, anything else as the
// turn's sentence, cut to 300 UTF-16 units.
std::string failure_text(const AiError& error, bool user_stopped, bool deadline_passed) {
  if (user_stopped) return std::string(kChatStoppedText);
  if (error.kind == core::FailureKind::stopped) {
    return std::string(deadline_passed ? kChatTimedOutText : kChatStoppedText);
  }
  return std::string(text::truncate_utf16(error.message, kErrorUnits));
}

// Stores the turn's conversation unless a reset came since the turn began.
void store_conversation(AssistantSlots& slots, ChatJob& job) {
  core::runtime::GuardedLock lock(slots.conversation_mutex);
  if (slots.conversation_generation.load() != job.generation) return;
  call_hook(slots.chat_hooks.storing);
  slots.conversation = std::move(job.conversation);
}

// The chat job; the slot sends its "chat-idle" once the job has ended, however it ends.
core::runtime::Task<void> run_chat_task(AppHandle& app, AppState& state, ChatJob job) {
  auto moving = core::runtime::resume_on{core::runtime::worker_pool()};
  co_await moving;
  AssistantSlots& slots = *state.assistant;
  const bool on_device = job.config.kind == ai::ProviderKind::local;

  auto opening = open_assistant_provider(app, job.config);
  auto client = co_await opening;
  if (!client) {
    emit_error(app, std::move(client.error()));
    co_return;
  }
  call_hook(slots.chat_hooks.turn_starting);
  const ChatTimings& timings = slots.chat_timings;
  // The deadline starts once the client is open: a local model server's start is not
  // counted.
  const auto deadline = std::make_shared<core::runtime::HeldDeadline>(
      job.stop, on_device ? timings.on_device_deadline : timings.cloud_deadline);
  assistant::TurnContext context{
      job.limits,
      *client,
      std::make_shared<DeadlineHeldExecutor>(make_viewer_executor(app, timings.viewer), deadline),
      [&app](const events::ChatEvent& event) { emit_chat_event(app, event); },
      job.config.model,
      job.decider,
      on_device};
  std::expected<void, AiError> outcome = std::unexpected(AiError::stopped());
  if (!job.stop->load()) {
    auto turn =
        assistant::run_chat_turn(std::move(job.request), context, job.conversation, job.stop);
    outcome = co_await turn;
  }
  // The flag first: a deadline that passes between the two looks then reads as its own.
  const bool stopped = job.stop->load();
  const bool deadline_passed = deadline->passed();
  // A turn that ended well has said "done": it stands even when a stop came with it.
  if (outcome) {
    store_conversation(slots, job);
  } else {
    emit_error(app, failure_text(outcome.error(), stopped && !deadline_passed, deadline_passed));
  }
}

std::optional<std::uint32_t> read_limit(const EffectiveSettings& settings, std::string_view key) {
  const auto found = settings.find(std::string(key));
  if (found == settings.end()) return std::nullopt;
  const auto value = text::parse_unsigned_decimal(text::trim_white_space(found->second),
                                                  std::numeric_limits<std::uint32_t>::max());
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

const core::local::Pack* installed_assistant_pack(AppState& state,
                                                  const EffectiveSettings& settings) {
  const core::local::ModelStore store = core::local::resolve_models_location(state.data_dir);
  const auto setting = ai::non_empty_setting(settings, "LOCAL_ASSISTANT").value_or("");
  return core::local::select_local_assistant_pack(*state.local_runtime->catalog, store, setting);
}

bool job_is_running(AssistantSlots& slots) {
  return slots.chat_job.busy();
}

// How long a chat job may wait on its models: a test start's shorter deadline, else the
// product's. A test start only ever shortens a deadline, never lengthens it.
std::optional<std::chrono::milliseconds> test_start_deadline() {
  const auto text = core::runtime::environment_variable("LUMIVANE_DEV_CHAT_DEADLINE_MS");
  if (!text) return std::nullopt;
  const auto value = text::parse_unsigned_decimal(text::trim_white_space(*text),
                                                  std::numeric_limits<std::uint32_t>::max());
  if (!value || *value == 0) return std::nullopt;
  return std::chrono::milliseconds(*value);
}

}  // namespace

ChatTimings default_chat_timings() {
  ChatTimings timings;
  if (const auto shorter = test_start_deadline()) {
    timings.cloud_deadline = std::min<std::chrono::nanoseconds>(timings.cloud_deadline, *shorter);
    timings.on_device_deadline =
        std::min<std::chrono::nanoseconds>(timings.on_device_deadline, *shorter);
  }
  return timings;
}

assistant::NavigatorLimits read_navigator_limits(const EffectiveSettings& settings) {
  return {read_limit(settings, "NAVIGATOR_MAX_STEPS"),
          read_limit(settings, "NAVIGATOR_MAX_REVIEWS")};
}

std::expected<void, std::string> chat_send(AppHandle& app, AppState& state, std::string message,
                                           std::optional<std::string> image,
                                           std::optional<json::Value> view) {
  const EffectiveSettings settings = collect_effective_settings(state);
  auto config = load_ai_config(state);
  if (!config) return std::unexpected(std::move(config.error()));
  if (config->kind == ai::ProviderKind::local &&
      installed_assistant_pack(state, settings) == nullptr)
    return std::unexpected(setup_hint_for_provider(state, *config));

  ChatJob job;
  // Without a decisions service, or one that cannot be set up, the turn runs unrouted.
  if (auto navigator = ai::resolve_navigator_config(*config, settings, state.ai_setup->endpoints)) {
    if (auto decider = ai::new_decider(std::move(*navigator))) job.decider = std::move(*decider);
  }
  job.limits = read_navigator_limits(settings);

  AssistantSlots& slots = *state.assistant;
  auto claim = slots.chat_job.claim();
  if (!claim) return std::unexpected(claim_refusal_text(claim.error(), kChatBusyText));
  job.stop = *claim;
  {
    core::runtime::GuardedLock lock(slots.conversation_mutex);
    job.generation = slots.conversation_generation.load();
    job.conversation = slots.conversation;
  }
  if (view && view->is_null()) view.reset();
  job.request = {std::move(message), std::move(image), std::move(view)};
  job.config = std::move(*config);
  // A job that throws has said nothing of its end: its failure is its error event.
  core::runtime::RunningJob::Ends ends{
      [&app](std::optional<core::Failure> escaped) {
        if (escaped)
          emit_error(app, std::string(text::truncate_utf16(escaped->message, kErrorUnits)));
      },
      [&app] { app.emit(events::make_event(events::kChatIdle)); }};
  slots.chat_job.start(*claim, run_chat_task(app, state, std::move(job)), std::move(ends));
  return {};
}

::lumivane::ai::ChatStatus chat_status(AppState& state) {
  const EffectiveSettings settings = collect_effective_settings(state);
  ::lumivane::ai::ChatStatus status;
  status.busy = job_is_running(*state.assistant);
  status.generation = state.assistant->conversation_generation.load();
  const auto config = resolve_ai_config_of(state, settings);
  if (!config) {
    status.problem = config.error();
    return status;
  }
  if (config->kind == ai::ProviderKind::local) {
    const core::local::Pack* pack = installed_assistant_pack(state, settings);
    status.model = pack != nullptr ? pack->name : std::string();
    status.configured = pack != nullptr;
  } else {
    status.model = config->model_name;
    status.configured = config->api_key.has_value();
  }
  status.provider = config->provider_label;
  status.destination = config->destination;
  status.routing =
      ai::resolve_navigator_config(*config, settings, state.ai_setup->endpoints).has_value();
  if (!status.configured) status.problem = setup_hint_for_provider(state, *config);
  return status;
}

std::expected<void, std::string> chat_clear(AppState& state) {
  if (job_is_running(*state.assistant)) return std::unexpected(std::string(kClearWhileBusyText));
  reset_conversation(state);
  return {};
}

}  // namespace lumivane::app
