#pragma once

// The listening connection to the speech service: the session's settings as the listen
// URL's query, the WebSocket that presents the session token as its subprotocol, and
// the streaming task that sends audio up and turns the service's messages into events.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/voice/channel.h"

namespace lumivane::core::voice {

struct SpeechStreamConfig {
  std::string model;
  std::vector<std::string> fallbacks;
  std::vector<std::string> keyterms;
  std::optional<std::string> provider_params;  // compact JSON, for "soniox/" models only
  std::chrono::milliseconds connect_timeout{10'000};
};

SpeechStreamConfig build_voice_session_config(std::string model,
                                              std::vector<std::string> fallbacks);
// The provider tuning of "soniox/" models as compact JSON (95 characters).
std::string build_soniox_params();
// base ("http" turned into "ws") + "/v1/listen?" + the form-encoded settings.
std::string build_listen_url(std::string_view base_url, const SpeechStreamConfig& config);

namespace stream_event {
struct Transcript {
  std::string text;
  bool is_final = false;
  friend bool operator==(const Transcript&, const Transcript&) = default;
};
struct Other {
  std::string type;
  friend bool operator==(const Other&, const Other&) = default;
};
struct Error {
  std::string code;
  std::string message;
  bool recoverable = false;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Closed {
  std::optional<std::uint16_t> code;
  std::string reason;
  friend bool operator==(const Closed&, const Closed&) = default;
};
}  // namespace stream_event

using SpeechStreamEvent = std::variant<stream_event::Transcript, stream_event::Other,
                                       stream_event::Error, stream_event::Closed>;

// The event of one service message, or none for one that is not a JSON object with a
// string "type".
std::optional<SpeechStreamEvent> parse_speech_message(std::string_view text);

struct StreamAudio {
  std::string pcm;
};
struct StreamStop {};
using StreamInput = std::variant<StreamAudio, StreamStop>;

// The session's ends of one streaming task.
struct SpeechStream {
  Sender<StreamInput> audio;
  Receiver<SpeechStreamEvent> events;
};

void send_stream_audio(const Sender<StreamInput>& audio, std::string pcm);
// Queues the stop and lets go of the sender.
void finish_speech_stream(Sender<StreamInput>& audio);

class SpeechStreamer {
 public:
  virtual ~SpeechStreamer() = default;
  // Starts the streaming task and returns at once; the events ring `bell`.
  virtual SpeechStream start_speech_stream(const std::string& url, const std::string& token,
                                           const SpeechStreamConfig& config,
                                           std::shared_ptr<Bell> bell) = 0;
};

// The steps of a stream's thread that a test may make fail: before connecting, once the
// socket is open (the writer), and at each service message (the reader).
enum class StreamStep : std::uint8_t { starting, opened, message };
struct SpeechStreamHooks {
  std::function<void(StreamStep)> at_step;  // runs on the stream's thread
};

// The program's streamer: one thread a stream, with a private I/O loop; the streamer joins
// its threads when it goes, so each of its streams must be let go first. What escapes a
// stream's thread ends that stream with the error `kStreamEndedAbnormally`, whose message
// is the sentence of a background job that ended abnormally.
std::unique_ptr<SpeechStreamer> make_speech_streamer(SpeechStreamHooks hooks = {});

}  // namespace lumivane::core::voice
