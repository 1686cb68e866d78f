#include "app/voice/voice_commands.h"

#include <chrono>
#include <utility>

#include "app/settings/settings.h"
#include "app/voice/voice_slots.h"
#include "core/net/policy.h"
#include "core/runtime/pools.h"
#include "core/voice/session.h"
#include "protocol/events/table.h"

namespace lumivane::app {

namespace voice = core::voice;
using events::VoicePhase;

namespace {

constexpr std::string_view kLocalModeText =
    "Voice mode needs Audrix, a cloud service; it is off in local mode.";
constexpr std::string_view kNotConfiguredText =
    "Voice mode is not configured. Add a Audrix API key in Settings.";

// The session's events reach the page only while its generation is the current one. The
// look and the emit are one step against the generation's move, so that nothing of an
// older session follows what a newer start has said.
voice::VoiceEventSink forward_voice_event(AppHandle& app, VoiceSlots& slots,
                                          std::uint64_t generation) {
  return [&app, &slots, generation](events::VoiceEvent event) {
    std::lock_guard lock(slots.generation_mutex);
    if (slots.generation.load() == generation) emit_voice_event(slots, app, std::move(event));
  };
}

void end_task(VoiceSlots& slots) {
  {
    std::lock_guard lock(slots.tasks_mutex);
    --slots.tasks;
  }
  slots.tasks_ended.notify_all();
}

void run_voice_task(AppHandle& app, VoiceSlots& slots, voice::VoiceConfig config,
                    std::shared_ptr<std::atomic<bool>> busy, core::runtime::StopFlag stop,
                    std::uint64_t generation) {
  const voice::VoiceEventSink sink = forward_voice_event(app, slots, generation);
  sink(events::voice_event::Phase{VoicePhase::starting, ""});
  auto client = voice::build_voice_http_client();
  std::optional<voice::SessionEnd> end;
  if (!client) {
    end = voice::session_end::Failed{"Could not reach Audrix. Try again."};
  } else {
    voice::HttpTokenSource tokens(std::move(*client));
    const auto microphone = voice::make_microphone_source();
    const auto streamer = voice::make_speech_streamer();
    const voice::VoiceServices services{std::move(config), &tokens, microphone.get(),
                                        streamer.get(),    sink,    busy.get()};
    core::runtime::Signal finished;
    std::jthread session([&](std::stop_token token) {
      end = voice::run_voice_session(services, token);
      finished.set();
    });
    // The stop flag is looked at first, and at least every 50 ms.
    while (!stop->load() && !finished.wait_for(core::runtime::kStopPollInterval)) {
    }
    session.request_stop();
    session.join();
  }
  if (!stop->load() && end && !std::holds_alternative<voice::session_end::Stopped>(*end)) {
    sink(events::voice_event::Level{0});
    if (const auto* failed = std::get_if<voice::session_end::Failed>(&*end)) {
      sink(events::voice_event::Phase{VoicePhase::error, failed->text});
    } else {
      sink(events::voice_event::Phase{VoicePhase::asleep, ""});
    }
  }
  // Only this session's own flag is cleared: a newer start may already have stored its.
  {
    std::lock_guard lock(slots.session_mutex);
    if (slots.session_stop && *slots.session_stop == stop) slots.session_stop.reset();
  }
  end_task(slots);
}

void end_session(AppHandle& app, AppState& state, VoicePhase last) {
  VoiceSlots& slots = *state.voice;
  stop_voice_session(slots);
  emit_voice_event(slots, app, events::voice_event::Level{0});
  emit_voice_event(slots, app, events::voice_event::Interim{""});
  emit_voice_event(slots, app, events::voice_event::Phase{last, ""});
}

}  // namespace

VoiceSlots::~VoiceSlots() {
  stop_voice_session(*this);
  std::unique_lock lock(tasks_mutex);
  tasks_ended.wait_for(lock, std::chrono::seconds(2), [this] { return tasks == 0; });
}

std::uint64_t stop_voice_session(VoiceSlots& voice) {
  std::optional<core::runtime::StopFlag> running;
  {
    std::lock_guard lock(voice.session_mutex);
    running.swap(voice.session_stop);
  }
  if (running) (*running)->exchange(true);
  std::lock_guard lock(voice.generation_mutex);
  return voice.generation.fetch_add(1) + 1;
}

void emit_voice_event(VoiceSlots& voice, AppHandle& app, events::VoiceEvent event) {
  {
    std::lock_guard lock(voice.cache_mutex);
    if (const auto* phase = std::get_if<events::voice_event::Phase>(&event)) {
      voice.phase = phase->phase;
      voice.error = phase->error;
    } else if (const auto* interim = std::get_if<events::voice_event::Interim>(&event)) {
      voice.interim = interim->text;
    }
  }
  app.emit(events::serialize_voice_event(events::kVoiceEvent, event));
}

std::expected<void, std::string> voice_start(AppHandle& app, AppState& state) {
  if (core::net::local_mode_on()) return std::unexpected(std::string(kLocalModeText));
  auto config = voice::read_voice_config(collect_effective_settings(state));
  if (!config) return std::unexpected(std::string(kNotConfiguredText));
  VoiceSlots& slots = *state.voice;
  const std::uint64_t generation = stop_voice_session(slots);
  core::runtime::StopFlag stop = core::runtime::make_stop_flag();
  {
    std::lock_guard lock(slots.session_mutex);
    slots.session_stop = stop;
  }
  emit_voice_event(slots, app, events::voice_event::Interim{""});
  {
    std::lock_guard lock(slots.tasks_mutex);
    ++slots.tasks;
  }
  const bool posted = core::runtime::blocking_pool().post(
      [&app, &slots, config = std::move(*config), busy = slots.busy, stop, generation]() mutable {
        run_voice_task(app, slots, std::move(config), std::move(busy), std::move(stop), generation);
      });
  if (!posted) end_task(slots);
  return {};
}

void voice_stop(AppHandle& app, AppState& state) {
  end_session(app, state, VoicePhase::off);
}

void voice_pause(AppHandle& app, AppState& state) {
  end_session(app, state, VoicePhase::asleep);
}

events::VoiceStatus voice_status(AppState& state) {
  events::VoiceStatus status;
  {
    std::lock_guard lock(state.voice->cache_mutex);
    status.phase = state.voice->phase;
    status.interim = state.voice->interim;
    status.error = state.voice->error;
  }
  status.microphone = true;
  if (core::net::local_mode_on()) {
    status.configured = false;
    status.error = std::string(kLocalModeText);
  } else {
    status.configured = voice::read_voice_config(collect_effective_settings(state)).has_value();
  }
  return status;
}

void voice_set_busy(AppState& state, bool busy) {
  state.voice->busy->exchange(busy);
}

}  // namespace lumivane::app
