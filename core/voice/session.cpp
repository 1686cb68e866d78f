#include "core/voice/session.h"

#include <chrono>
#include <optional>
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

session_end::Failed microphone_lost() {
  return {{core::FailureKind::unreachable, std::string(kMicrophoneDisconnected)}};
}

session_end::Failed connection_closed() {
  return {{core::FailureKind::unreachable, std::string(kConnectionClosed)}};
}

// Releases the stream's sender on every way out.
struct StreamFinisher {
  Sender<StreamInput>* audio = nullptr;
  ~StreamFinisher() {
    if (audio && *audio) finish_speech_stream(*audio);
  }
};

}  // namespace

namespace {

// What one look at the audio or the service gave: nothing waiting, something handled,
// or the end of the session.
struct Step {
  bool handled = false;
  std::optional<SessionEnd> end;
};

// The listening part of a session: the microphone's audio to the stream, the stream's
// events to the transcript and the sink, and the transcript's timer.
class Listening {
 public:
  Listening(const VoiceServices& services, MicrophoneCapture& capture, SpeechStream& stream)
      : services_(services), capture_(capture), stream_(stream), start_(SessionClock::now()) {}

  SessionEnd run(Bell& bell, std::stop_token stop) {
    services_.sink(events::voice_event::Phase{events::VoicePhase::listening, ""});
    std::minstd_rand coin(std::random_device{}());
    for (;;) {
      if (stop.stop_requested()) return session_end::Stopped{};
      const std::uint64_t seen = bell.rings();
      // The audio and the service are looked at in a random order on every pass, so
      // that neither starves the other.
      const bool audio_first = (coin() & 1) != 0;
      Step step = audio_first ? take_audio() : take_event();
      if (!step.handled && !step.end) step = audio_first ? take_event() : take_audio();
      if (step.end) return std::move(*step.end);
      if (step.handled) continue;
      const SessionClock::time_point timer =
          start_ + std::chrono::milliseconds(transcript_.timer_target());
      if (SessionClock::now() >= timer) {
        if (send_all(services_, on_voice_tick(transcript_, now_ms(), services_.busy->load()))) {
          return session_end::Asleep{};
        }
        continue;
      }
      bell.wait_until(seen, std::min(timer, SessionClock::now() + kStopPoll));
    }
  }

 private:
  std::uint64_t now_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SessionClock::now() - start_)
            .count());
  }

  // One piece of audio, sent up with its level shown.
  Step take_audio() {
    AudioItem item;
    const auto status = capture_.audio.try_receive(item);
    if (status == Receiver<AudioItem>::Status::empty) return {};
    if (status == Receiver<AudioItem>::Status::ended || std::holds_alternative<DeviceLost>(item)) {
      return {true, microphone_lost()};
    }
    AudioChunk& chunk = std::get<AudioChunk>(item);
    const float rms = chunk.rms;
    send_stream_audio(stream_.audio, std::move(chunk.pcm));
    services_.sink(events::voice_event::Level{rms});
    return {true, std::nullopt};
  }

  // One event of the service: a transcript, the speaker's start or end, or an error.
  Step take_event() {
    SpeechStreamEvent event;
    const auto status = stream_.events.try_receive(event);
    if (status == Receiver<SpeechStreamEvent>::Status::empty) return {};
    if (status == Receiver<SpeechStreamEvent>::Status::ended) {
      return {true, connection_closed()};
    }
    if (const auto* piece = std::get_if<stream_event::Transcript>(&event)) {
      send_all(services_, on_transcript(transcript_, piece->text, piece->is_final, now_ms()));
    } else if (const auto* other = std::get_if<stream_event::Other>(&event)) {
      if (other->type == "speech_started") {
        transcript_.last_activity = now_ms();
      } else if (other->type == "utterance_end") {
        send_all(services_, flush_utterance(transcript_));
      }
    } else if (const auto* error = std::get_if<stream_event::Error>(&event)) {
      if (!error->recoverable) {
        return {true, session_end::Failed{voice_service_failure(error->code, error->message)}};
      }
    } else {
      return {true, connection_closed()};
    }
    return {true, std::nullopt};
  }

  const VoiceServices& services_;
  MicrophoneCapture& capture_;
  SpeechStream& stream_;
  const SessionClock::time_point start_;
  TranscriptState transcript_;
};

// What was said before listening starts is not sent; a microphone lost meanwhile ends
// the session.
bool drop_audio_before_listening(MicrophoneCapture& capture) {
  for (AudioItem item;;) {
    const auto status = capture.audio.try_receive(item);
    if (status == Receiver<AudioItem>::Status::empty) return true;
    if (status == Receiver<AudioItem>::Status::ended || std::holds_alternative<DeviceLost>(item)) {
      return false;
    }
  }
}

}  // namespace

SessionEnd run_voice_session(const VoiceServices& services, std::stop_token stop) {
  auto bell = std::make_shared<Bell>();
  auto opened = services.microphone->open_microphone(bell, stop);
  if (stop.stop_requested()) return session_end::Stopped{};
  if (!opened) return session_end::Failed{opened.error().failure()};
  MicrophoneCapture capture = std::move(*opened);

  auto ticket = judge_token_reply(services.tokens->request_voice_token(services.config, stop),
                                  services.config);
  if (stop.stop_requested()) return session_end::Stopped{};
  if (!ticket) return session_end::Failed{std::move(ticket.error())};
  if (!drop_audio_before_listening(capture)) {
    return microphone_lost();
  }

  const SpeechStreamConfig config = build_voice_session_config(ticket->model, ticket->fallbacks);
  const std::string url = build_listen_url(ticket->base_url, config);
  SpeechStream stream = services.streamer->start_speech_stream(url, ticket->token, config, bell);
  StreamFinisher finisher{&stream.audio};
  return Listening(services, capture, stream).run(*bell, stop);
}

}  // namespace lumivane::core::voice
