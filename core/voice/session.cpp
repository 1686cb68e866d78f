#include "core/voice/session.h"

#include <chrono>
#include <random>

namespace lumivane::core::voice {

namespace {

using SessionClock = std::chrono::steady_clock;
constexpr auto kStopPoll = std::chrono::milliseconds(50);

events::VoiceEvent voice_event_of(const TranscriptEvent& event) {
  if (const auto* phase = std::get_if<transcript_event::Phase>(&event)) {
    return events::voice_event::Phase{phase->phase, ""};
  }
  if (const auto* interim = std::get_if<transcript_event::Interim>(&event)) {
    return events::voice_event::Interim{interim->text};
  }
  return events::voice_event::Utterance{std::get<transcript_event::Utterance>(event).text};
}

// Sends the events for the page; answers whether they asked the session to sleep.
bool send_all(const VoiceServices& services, const TranscriptEvents& events) {
  bool sleep = false;
  for (const TranscriptEvent& event : events) {
    if (std::holds_alternative<transcript_event::Sleep>(event)) {
      sleep = true;
    } else {
      services.sink(voice_event_of(event));
    }
  }
  return sleep;
}

// Releases the stream's sender on every way out.
struct StreamFinisher {
  Sender<StreamInput>* audio = nullptr;
  ~StreamFinisher() {
    if (audio && *audio) finish_speech_stream(*audio);
  }
};

}  // namespace

SessionEnd run_voice_session(const VoiceServices& services, std::stop_token stop) {
  auto bell = std::make_shared<Bell>();
  auto opened = services.microphone->open_microphone(bell, stop);
  if (stop.stop_requested()) return session_end::Stopped{};
  if (!opened) return session_end::Failed{microphone_error_text(opened.error())};
  MicrophoneCapture capture = std::move(*opened);

  auto ticket = judge_token_reply(services.tokens->request_voice_token(services.config, stop),
                                  services.config);
  if (stop.stop_requested()) return session_end::Stopped{};
  if (!ticket) return session_end::Failed{std::move(ticket.error().message)};

  // What was said before listening starts is not sent.
  for (AudioItem item;;) {
    const auto status = capture.audio.try_receive(item);
    if (status == Receiver<AudioItem>::Status::empty) break;
    if (status == Receiver<AudioItem>::Status::ended || std::holds_alternative<DeviceLost>(item)) {
      return session_end::Failed{std::string(kMicrophoneDisconnected)};
    }
  }

  const SpeechStreamConfig config = build_voice_session_config(ticket->model, ticket->fallbacks);
  const std::string url = build_listen_url(ticket->base_url, config);
  SpeechStream stream = services.streamer->start_speech_stream(url, ticket->token, config, bell);
  StreamFinisher finisher{&stream.audio};

  const SessionClock::time_point start = SessionClock::now();
  const auto now_ms = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SessionClock::now() - start).count());
  };
  TranscriptState transcript;
  services.sink(events::voice_event::Phase{events::VoicePhase::listening, ""});

  std::minstd_rand coin(std::random_device{}());
  for (;;) {
    if (stop.stop_requested()) return session_end::Stopped{};
    const std::uint64_t seen = bell->rings();
    // The audio and the service are looked at in a random order on every pass, so that
    // neither starves the other.
    bool handled = false;
    const bool audio_first = (coin() & 1) != 0;
    for (int turn = 0; turn < 2 && !handled; ++turn) {
      if ((turn == 0) == audio_first) {
        AudioItem item;
        const auto status = capture.audio.try_receive(item);
        if (status == Receiver<AudioItem>::Status::empty) continue;
        if (status == Receiver<AudioItem>::Status::ended ||
            std::holds_alternative<DeviceLost>(item)) {
          return session_end::Failed{std::string(kMicrophoneDisconnected)};
        }
        AudioChunk& chunk = std::get<AudioChunk>(item);
        const float rms = chunk.rms;
        send_stream_audio(stream.audio, std::move(chunk.pcm));
        services.sink(events::voice_event::Level{rms});
        handled = true;
      } else {
        SpeechStreamEvent event;
        const auto status = stream.events.try_receive(event);
        if (status == Receiver<SpeechStreamEvent>::Status::empty) continue;
        if (status == Receiver<SpeechStreamEvent>::Status::ended) {
          return session_end::Failed{std::string(kConnectionClosed)};
        }
        handled = true;
        if (const auto* piece = std::get_if<stream_event::Transcript>(&event)) {
          send_all(services, on_transcript(transcript, piece->text, piece->is_final, now_ms()));
        } else if (const auto* other = std::get_if<stream_event::Other>(&event)) {
          if (other->type == "speech_started") {
            transcript.last_activity = now_ms();
          } else if (other->type == "utterance_end") {
            send_all(services, flush_utterance(transcript));
          }
        } else if (const auto* error = std::get_if<stream_event::Error>(&event)) {
          if (!error->recoverable) {
            return session_end::Failed{voice_error_text(error->code, error->message)};
          }
        } else {
          return session_end::Failed{std::string(kConnectionClosed)};
        }
      }
    }
    if (handled) continue;
    const SessionClock::time_point timer =
        start + std::chrono::milliseconds(transcript.timer_target());
    if (SessionClock::now() >= timer) {
      if (send_all(services, on_voice_tick(transcript, now_ms(), services.busy->load()))) {
        return session_end::Asleep{};
      }
      continue;
    }
    bell->wait_until(seen, std::min(timer, SessionClock::now() + kStopPoll));
  }
}

}  // namespace lumivane::core::voice
