#pragma once

// One voice session, from opening the microphone to its end: the token, the stream,
// the audio forwarded chunk by chunk, what the service hears fed through the transcript
// state, and every event for the page through the sink.

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>

#include "core/voice/microphone.h"
#include "core/voice/speech_stream.h"
#include "core/voice/transcript.h"
#include "core/voice/voice_config.h"
#include "protocol/events/status.h"

namespace lumivane::core::voice {

using VoiceEventSink = std::function<void(events::VoiceEvent)>;

struct VoiceServices {
  VoiceConfig config;
  TokenSource* tokens = nullptr;
  MicrophoneSource* microphone = nullptr;
  SpeechStreamer* streamer = nullptr;
  VoiceEventSink sink;
  const std::atomic<bool>* busy = nullptr;
};

namespace session_end {
struct Asleep {};
struct Failed {
  core::Failure failure;
};
// Ended by a stop request; nothing more is sent.
struct Stopped {};
}  // namespace session_end
using SessionEnd = std::variant<session_end::Asleep, session_end::Failed, session_end::Stopped>;

// A device lost and a connection that ended while listening: unreachable.
inline constexpr std::string_view kMicrophoneDisconnected = "The microphone was disconnected.";
inline constexpr std::string_view kConnectionClosed =
    "The voice connection closed. Click the orb to reconnect.";

// Runs the session on the calling thread until it ends by itself or `stop` is requested
// (seen within 50 ms); everything it opened is released before it returns.
SessionEnd run_voice_session(const VoiceServices& services, std::stop_token stop);

}  // namespace lumivane::core::voice
