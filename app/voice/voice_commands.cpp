#include "app/voice/voice_commands.h"

#include <chrono>
#include <exception>
#include <optional>
#include <memory>
#include <stop_token>
#include <utility>

#include "app/settings/settings.h"
#include "app/voice/voice_slots.h"
#include "core/net/policy.h"
#include "core/runtime/pools.h"
#include "core/runtime/task.h"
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

constexpr std::string_view kNoSessionText = "Voice mode could not start. Try again.";

// One event of a session, taken: it reaches the page only while the session's generation
// is the current one.
void forward_voice_event_once(AppHandle& app, VoiceSlots& slots, std::uint64_t generation,
                              events::VoiceEvent event) {
  if (slots.generation.load() == generation) emit_voice_event(slots, app, std::move(event));
}

// The session's events, each told on the main thread, where every start, stop and pause
// moves the generation, so that nothing of an older session follows what a newer start
// has said, and no lock is held while an event goes out. Each comes in through the door,
// as a command does: once the program ends, what is still queued reaches nothing.
voice::VoiceEventSink forward_voice_event(AppHandle& app, std::uint64_t generation) {
  return [&app, generation](events::VoiceEvent event) {
    app.run_on_main([&app, generation, event = std::move(event)]() mutable {
      const Admission admitted = app.admit();
      if (!admitted) return;
      forward_voice_event_once(app, *admitted->state->voice, generation, std::move(event));
    });
  };
}

// Runs the session beside this job's thread, on the blocking pool, while this one waits
// for the job's stop flag and then stops the session's token; it returns once the session
// has ended, so the session is the job's work, counted and stopped with it.
std::optional<voice::SessionEnd> run_session(const voice::VoiceServices& services,
                                             const core::runtime::StopFlag& stop) {
  std::optional<voice::SessionEnd> end;
  const auto finished = std::make_shared<core::runtime::Signal>();
  std::stop_source stopping;
  const bool posted = core::runtime::blocking_pool().post(
      [&end, &services, finished, token = stopping.get_token()] {
        try {
          end = voice::run_voice_session(services, token);
        } catch (...) {
          const std::string text = core::runtime::abnormal_end_text(std::current_exception());
          end = voice::session_end::Failed{{core::FailureKind::internal, text}};
        }
        finished->set();
      });
  if (!posted) {
    return voice::session_end::Failed{{core::FailureKind::internal, std::string(kNoSessionText)}};
  }
  core::runtime::wait_for_stop_flag(*stop, *finished);
  stopping.request_stop();
  while (!finished->wait_for(std::chrono::hours(1))) {
    // The session ends soon after its token's stop; what it uses lives until then.
  }
  return end;
}

void run_voice_task(const voice::VoiceEventSink& sink, voice::VoiceConfig config,
                    std::shared_ptr<std::atomic<bool>> busy, const core::runtime::StopFlag& stop) {
  sink(events::voice_event::Phase{VoicePhase::starting, ""});
  auto client = voice::build_voice_http_client();
  std::optional<voice::SessionEnd> end;
  if (!client) {
    // The sentence of every token exchange that gets no answer; the kind is the cause's.
    end = voice::session_end::Failed{{client.error().kind, "Could not reach Audrix. Try again."}};
  } else {
    voice::HttpTokenSource tokens(std::move(*client));
    // The session lets go of its capture and its stream before these go and join them.
    const auto microphone = voice::make_microphone_source();
    const auto streamer = voice::make_speech_streamer();
    const voice::VoiceServices services{std::move(config), &tokens, microphone.get(),
                                        streamer.get(),    sink,    busy.get()};
    end = run_session(services, stop);
  }
  if (!stop->load() && end && !std::holds_alternative<voice::session_end::Stopped>(*end)) {
    sink(events::voice_event::Level{0});
    if (const auto* failed = std::get_if<voice::session_end::Failed>(&*end)) {
      sink(events::voice_event::Phase{VoicePhase::error, failed->failure.message});
    } else {
      sink(events::voice_event::Phase{VoicePhase::asleep, ""});
    }
  }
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
  session_job.join();
}

std::uint64_t stop_voice_session(VoiceSlots& voice) {
  if (const core::runtime::StopFlag running = voice.session_job.stop_flag()) {
    running->store(true);
    voice.session_job.release(running);
  }
  return voice.generation.fetch_add(1) + 1;
}

void emit_voice_event(VoiceSlots& voice, AppHandle& app, events::VoiceEvent event) {
  {
    const core::runtime::GuardedLock lock(voice.cache_mutex);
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
  auto claimed = slots.session_job.replace();
  if (!claimed) return std::unexpected(std::string(kClosingText));
  const core::runtime::StopFlag stop = std::move(*claimed);
  emit_voice_event(slots, app, events::voice_event::Interim{""});
  voice::VoiceEventSink sink = forward_voice_event(app, generation);
  // Whatever escapes the session ends it as an error the page is told of.
  core::runtime::RunningJob::Ends ends{[sink](std::optional<core::Failure> escaped) {
    if (!escaped) return;
    sink(events::voice_event::Level{0});
    sink(events::voice_event::Phase{VoicePhase::error, escaped->message});
  }};
  const bool started = slots.session_job.start_blocking(
      stop,
      [sink, config = std::move(*config), busy = slots.busy](
          const core::runtime::StopFlag& flag) mutable {
        run_voice_task(sink, std::move(config), std::move(busy), flag);
      },
      std::move(ends));
  if (!started) return std::unexpected(std::string(kNoSessionText));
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
    const core::runtime::GuardedLock lock(state.voice->cache_mutex);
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
