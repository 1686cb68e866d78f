// The pure rules of voice mode: failure sentences, transcript timing, the settings, the
// token reply, the listen URL, the service's messages and the choice of device.

#include <gtest/gtest.h>

#include "core/voice/failure_text.h"
#include "core/voice/microphone.h"
#include "core/voice/speech_stream.h"
#include "core/voice/transcript.h"
#include "core/voice/voice_config.h"

namespace lumivane::core::voice {
namespace {

TEST(VoiceTexts, ServiceFailures) {
  using K = core::FailureKind;
  struct Case {
    const char *code, *message;
    core::Failure failure;
  };
  const std::string rejected =
      "The voice service rejected this session. Check the Audrix API key in Settings.";
  const std::string unavailable = "Speech recognition is unavailable right now. Try again shortly.";
  const std::string no_connection = "Could not connect to the voice service.";
  // Codes are compared with their case: "AUTH_FAILED" counts as unknown and shows its message, or
  // the general sentence when that is empty. The missing credentials phrase inside an auth_failed
  // message is found in capitals too, and it changes both the kind and the sentence.
  for (const Case& c : std::vector<Case>{
           {"auth_failed",
            "NO CREDENTIALS CONFIGURED for x",
            {K::refused,
             "Voice mode is not set up for this speech service. Add a key for the speech provider "
             "in the Audrix console."}},
           {"auth_failed", "", {K::unauthorised, rejected}},
           {"key_revoked", "", {K::unauthorised, rejected}},
           {"AUTH_FAILED", "", {K::refused, "Voice mode stopped unexpectedly."}},
           {"AUTH_FAILED", "Denied.", {K::refused, "Denied."}},
           {"insufficient_credits", "", {K::refused, "The voice service is out of credits."}},
           {"concurrency_exceeded",
            "",
            {K::rate_limited,
             "Too many voice sessions are open. Close voice mode in other apps that use this "
             "key."}},
           {"all_providers_failed", "", {K::refused, unavailable}},
           {"provider_error", "", {K::refused, unavailable}},
           {"provider_timeout", "", {K::timed_out, unavailable}},
           {"timeout", "socket not open after 10000ms", {K::timed_out, no_connection}},
           {"connection_failed", "websocket connection failed", {K::unreachable, no_connection}},
           {"weird", "Shown as it is.", {K::refused, "Shown as it is."}},
           {"ended_abnormally",
            "The background work ended abnormally: a fault.",
            {K::internal, "The background work ended abnormally: a fault."}},
       }) {
    EXPECT_EQ(voice_service_failure(c.code, c.message), c.failure) << c.code;
  }
  // An unknown code shows the service's own words, so their length is bounded: 400 characters in,
  // the first 300 out.
  EXPECT_EQ(voice_service_failure("weird", std::string(400, 'x')).message, std::string(300, 'x'));
}

TEST(VoiceTexts, MicrophoneFailures) {
  using M = MicrophoneError::Kind;
  using K = core::FailureKind;
  // The fixed kinds ignore the error's own message, as the NoDevice row shows. Other shows its
  // message and falls back to the general sentence when it is empty. A third member overrides the
  // failure kind, which is how a stop during opening comes out as stopped instead of as a fault.
  const struct {
    MicrophoneError error;
    core::Failure failure;
  } cases[] = {
      {{M::AccessDenied, ""}, {K::refused, "Allow microphone access to use voice mode."}},
      {{M::NoDevice, "ignored"}, {K::unreachable, "No microphone was found."}},
      {{M::InUse, ""}, {K::refused, "The microphone is in use by another app."}},
      {{M::Other, "Its own words."}, {K::internal, "Its own words."}},
      {{M::Other, ""}, {K::internal, "Voice mode stopped unexpectedly."}},
      {no_usable_format(), {K::refused, std::string(kNoUsableFormat)}},
      {microphone_open_failed("busy"), {K::internal, std::string(kOpenFailedPrefix) + "busy"}},
      {{M::Other, "", K::stopped}, core::Failure::stopped()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.failure(), c.failure) << c.failure.message;
    // A stopped microphone is not an error to show, so its text is not compared.
    if (c.failure.kind != K::stopped) {
      EXPECT_EQ(microphone_error_text(c.error), c.failure.message);
    }
  }
  // A known code wins over the message that came with it; the message matters only for codes
  // without a sentence of their own.
  EXPECT_EQ(voice_error_text("timeout", "anything"), "Could not connect to the voice service.");
  EXPECT_EQ(voice_error_text("weird", ""), "Voice mode stopped unexpectedly.");
}

using namespace transcript_event;
using events::VoicePhase;

// One state is carried through the whole test, so each step depends on those before it and the
// steps cannot be reordered.
TEST(Transcript, PiecesBecomeInterimsUtterancesAndPhases) {
  TranscriptState s;
  // The hearing phase is announced with the first piece only. The next piece gives just its
  // interim text.
  EXPECT_EQ(on_transcript(s, "P1", false, 100),
            (TranscriptEvents{Interim{"P1"}, Phase{VoicePhase::hearing}}));
  EXPECT_EQ(on_transcript(s, "P2", false, 200), (TranscriptEvents{Interim{"P2"}}));
  EXPECT_EQ(on_transcript(s, "P2", false, 300), TranscriptEvents{});  // unchanged
  // A final piece is trimmed and replaces the partial before it, so "P2" disappears and "X" stays.
  EXPECT_EQ(on_transcript(s, " X ", true, 400), (TranscriptEvents{Interim{"X"}}));
  // A partial is shown after the finals collected so far but is not kept: "X Z" becomes "X Y" when
  // the final "Y" takes the place of "Z".
  EXPECT_EQ(on_transcript(s, "Z", false, 500), (TranscriptEvents{Interim{"X Z"}}));
  EXPECT_EQ(on_transcript(s, "Y", true, 600), (TranscriptEvents{Interim{"X Y"}}));
  // An empty partial while text is pending still moves the deadline.
  EXPECT_EQ(on_transcript(s, "  ", false, 1'000), (TranscriptEvents{}));
  // The deadline is 2'000 ms after the last piece: 1'000 + 2'000 = 3'000. A tick at 2'999 does
  // nothing, and one at exactly 3'000 ends the utterance.
  EXPECT_EQ(s.deadline, 3'000u);
  EXPECT_EQ(on_voice_tick(s, 2'999, false), TranscriptEvents{});
  // The interim text is cleared and the phase goes back to listening before the utterance is
  // handed over, so the page is no longer showing the text when it arrives as an utterance. Only
  // finals are in it.
  EXPECT_EQ(on_voice_tick(s, 3'000, false),
            (TranscriptEvents{Interim{""}, Phase{VoicePhase::listening}, Utterance{"X Y"}}));
  // Blanks while nothing is pending: nothing at all.
  EXPECT_EQ(on_transcript(s, "   ", true, 3'100), TranscriptEvents{});
  // A blank piece must not start a deadline when nothing is pending, or a later tick would have an
  // empty utterance to end.
  EXPECT_FALSE(s.deadline);
  EXPECT_EQ(flush_utterance(s), TranscriptEvents{});
  on_transcript(s, "Done", true, 3'200);
  // A flush gives the same three events as the deadline does, without a tick, and gives nothing
  // when no text is pending.
  EXPECT_EQ(flush_utterance(s),
            (TranscriptEvents{Interim{""}, Phase{VoicePhase::listening}, Utterance{"Done"}}));
}

TEST(Transcript, IdleSessionSleepsAfterNinetySeconds) {
  TranscriptState quiet;
  // Activity counts from 0 in a fresh state. Exactly 90'000 ms of quiet is still allowed, so the
  // tick at 90'000 gives nothing and the one at 95'000 puts the session to sleep.
  for (std::uint64_t t = 5'000; t <= 90'000; t += 5'000) {
    EXPECT_EQ(on_voice_tick(quiet, t, false), TranscriptEvents{}) << t;
  }
  EXPECT_EQ(on_voice_tick(quiet, 95'000, false), TranscriptEvents{Sleep{}});

  TranscriptState busy;
  // With the last argument true no tick leads to sleep, even at 300'000 ms, more than three times
  // the limit.
  for (std::uint64_t t = 5'000; t <= 300'000; t += 5'000) {
    EXPECT_EQ(on_voice_tick(busy, t, true), TranscriptEvents{});
  }
  TranscriptState started;
  for (std::uint64_t t = 5'000; t <= 85'000; t += 5'000) on_voice_tick(started, t, false);
  // Activity at 89'000 starts the count again: at 175'000 the quiet has lasted 86'000 ms, and at
  // 180'000 it has lasted 91'000, which is past the limit.
  started.last_activity = 89'000;  // speech_started
  for (std::uint64_t t = 90'000; t <= 175'000; t += 5'000) {
    EXPECT_EQ(on_voice_tick(started, t, false), TranscriptEvents{}) << t;
  }
  EXPECT_EQ(on_voice_tick(started, 180'000, false), TranscriptEvents{Sleep{}});

  TranscriptState late;
  late.next_tick = 10'000;
  on_voice_tick(late, 12'345, false);
  // A late tick keeps to the grid of 5'000 ms steps. From 10'000, a tick handled at 12'345 is
  // followed by 15'000 and not by 17'345, so delays do not add up.
  EXPECT_EQ(late.next_tick, 15'000u);
}

TEST(VoiceSettings, ReadTable) {
  // Without a key there is no configuration at all, and a key of blanks counts as missing.
  EXPECT_FALSE(read_voice_config({}));
  EXPECT_FALSE(read_voice_config({{"AUDRIX_API_KEY", "   "}}));
  const auto plain = read_voice_config({{"AUDRIX_API_KEY", " key "}, {"AUDRIX_MODEL", "  "}});
  ASSERT_TRUE(plain);
  // The key is trimmed, and a blank model counts as unset and gets the default, as does the absent
  // base URL.
  EXPECT_EQ(*plain,
            (VoiceConfig{"key", std::string(kDefaultVoiceBaseUrl), "soniox/stt-rt-v5", {}}));
  const auto full = read_voice_config({{"AUDRIX_API_KEY", "k"},
                                       {"AUDRIX_BASE_URL", " https://h.example/api// "},
                                       {"AUDRIX_MODEL", " m/1 "},
                                       {"AUDRIX_FALLBACKS", " a , ,b ,,"}});
  ASSERT_TRUE(full);
  // Trailing slashes of the base go, since paths are appended with a slash of their own. The
  // fallbacks are split at commas and trimmed, and empty parts are dropped, so " a , ,b ,," leaves
  // "a" and "b".
  EXPECT_EQ(*full, (VoiceConfig{"k", "https://h.example/api", "m/1", {"a", "b"}}));
}

TEST(VoiceSettings, TokenReplies) {
  const VoiceConfig config{"k", "https://h", "m", {"f"}};
  using core::FailureKind;
  // Cases that name no kind expect a refusal.
  struct Case {
    std::optional<TokenReply> reply;
    const char* text;  // null: a ticket
    FailureKind kind = FailureKind::refused;
  };
  // The status is judged before the body: 401 and 500 fail although their bodies hold a usable
  // token, and 201 succeeds as 200 would. An empty token means the mode is unavailable, while a
  // token that is not a string makes the reply invalid data.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "Could not reach Audrix. Try again.", FailureKind::unreachable},
           {TokenReply{200, R"({"token":""})"}, "Voice mode is unavailable."},
           {TokenReply{200, R"({"token":5})"}, "Audrix could not start a voice session.",
            FailureKind::invalid_data},
           {TokenReply{200, "token"}, "Audrix could not start a voice session.",
            FailureKind::invalid_data},
           // A reply past its bound.
           {TokenReply{0, ""}, "Audrix could not start a voice session.",
            FailureKind::invalid_data},
           {TokenReply{401, R"({"token":"t"})"},
            "Audrix rejected the API key. Check AUDRIX_API_KEY.", FailureKind::unauthorised},
           {TokenReply{403, ""}, "Audrix rejected the API key. Check AUDRIX_API_KEY.",
            FailureKind::unauthorised},
           {TokenReply{402, ""}, "Audrix is out of credits."},
           {TokenReply{500, R"({"token":"t"})"}, "Audrix could not start a voice session."},
           {TokenReply{201, R"({"token":"t"})"}, nullptr},
       }) {
    const auto judged = judge_token_reply(c.reply, config);
    if (c.text == nullptr) {
      ASSERT_TRUE(judged);
      EXPECT_EQ(judged->token, "t");
      // The expiry is optional, and a reply without one still makes a ticket.
      EXPECT_FALSE(judged->expires_at);
      // The fallbacks come from the settings, not from the reply, and the ticket carries them on
      // to the session.
      EXPECT_EQ(judged->fallbacks, config.fallbacks);
    } else {
      ASSERT_FALSE(judged);
      EXPECT_EQ(judged.error(), (core::Failure{c.kind, c.text}));
    }
  }
}

TEST(ListenUrl, QueryAndBase) {
  const auto config = build_voice_session_config("soniox/stt-rt-v5", {});
  // 95 characters is the JSON without any spaces. The same object stands percent-escaped at the
  // end of the URL below, so a change of formatting alters both.
  EXPECT_EQ(build_soniox_params().size(), 95u);
  // The whole URL is compared, so the order of the parameters counts too. An empty fallback list
  // adds no parameter.
  EXPECT_EQ(
      build_listen_url("https://api.example", config),
      "wss://api.example/v1/listen?model=soniox%2Fstt-rt-v5&encoding=linear16&sample_rate=16000"
      "&channels=1&keyterms=Lumivane%2CMPR%2Cmediastinal%2Caxial%2Csagittal%2Ccoronal%"
      "2CHounsfield%2Ccine%2Cnodule%2Ceffusion%2Cpneumothorax%2Cradiograph&provider_params=%"
      "7B%22endpoint_sensitivity%22%3A0.3%2C%22endpoint_latency_adjustment_level%22%3A2%2C%"
      "22max_endpoint_delay_ms%22%3A1200%7D");
  const auto other = build_voice_session_config("", {"a", "b"});
  // Provider parameters go only with models that start with "soniox/" in lower case, slash
  // included. The two lines below miss by case and by the slash.
  EXPECT_FALSE(other.provider_params);
  EXPECT_FALSE(build_voice_session_config("SONIOX/x", {}).provider_params);
  EXPECT_FALSE(build_voice_session_config("soniox", {}).provider_params);
  const std::string url = build_listen_url("http://h:8080/api", other);
  // The URL is cut at the first "&" after the fallbacks, so the comparison does not depend on the
  // parameters that follow. An empty model still appears, as "model=".
  EXPECT_EQ(url.substr(0, url.find('&', url.find("fallbacks"))),
            "ws://h:8080/api/v1/listen?model=&fallbacks=a%2Cb");
  EXPECT_EQ(build_listen_url("wss://h", other).substr(0, 9), "wss://h/v");
  // The scheme is rewritten only when it is in lower case, so this base comes back untouched.
  EXPECT_EQ(build_listen_url("HTTPS://h", other).substr(0, 10), "HTTPS://h/");
  // Only the leading "http" is replaced, which turns "httpx" into "wsx".
  EXPECT_EQ(build_listen_url("httpx://h", other).substr(0, 8), "wsx://h/");
  const auto spaced = build_voice_session_config("é b", {});
  // "é" is escaped as its two UTF-8 bytes, C3 and A9, and the space becomes "+" as in form
  // encoding.
  EXPECT_NE(build_listen_url("ws://h", spaced).find("model=%C3%A9+b&"), std::string::npos);
}

TEST(SpeechMessages, ParseTable) {
  using namespace stream_event;
  struct Case {
    const char* text;
    std::optional<SpeechStreamEvent> event;
  };
  // Absent or wrongly typed fields fall back to empty text or false, so the string "true" does not
  // make a transcript final, and an error without "recoverable" counts as fatal. The type has to
  // be a string. An unknown one is kept as Other, while anything that is not exactly one JSON
  // object gives no event.
  for (const Case& c : std::vector<Case>{
           {R"({"type":"transcript","text":"hi","is_final":true})", Transcript{"hi", true}},
           {R"({"type":"transcript","is_final":"true"})", Transcript{"", false}},
           {R"({"type":"error"})", Error{"", "", false}},
           {R"({"type":"error","code":"x","message":"m","recoverable":true})",
            Error{"x", "m", true}},
           {R"({"type":"utterance_end","x":1})", Other{"utterance_end"}},
           {R"({"type":""})", Other{""}},
           {R"({"type":5})", std::nullopt},
           {R"({"type":["a"]})", std::nullopt},
           {R"([1])", std::nullopt},
           {R"({"type":"x"} trailing)", std::nullopt},
           {"not json", std::nullopt},
       }) {
    EXPECT_EQ(parse_speech_message(c.text), c.event) << c.text;
  }
}

// Endpoints of a scripted host, so that the choice is seen without a sound system.
class ListedDevice final : public AudioDevice {
 public:
  ListedDevice(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}
  std::optional<std::string> id() const override { return id_; }
  std::optional<std::string> name() const override { return name_; }
  bool is_capture() const override { return true; }
  // Choosing a device needs only its identifier and name, so the formats stay empty and building a
  // stream fails.
  std::expected<std::vector<SupportedConfig>, AudioFailure> supported_input_configs() override {
    return {};
  }
  std::expected<StreamConfig, AudioFailure> default_input_config() override { return {}; }
  std::expected<std::unique_ptr<AudioStream>, AudioFailure> build_input_stream(
      const StreamConfig&, DataCallback, ErrorCallback) override {
    return std::unexpected(AudioFailure{});
  }

 private:
  std::string id_, name_;
};

class ListedHost final : public AudioHost {
 public:
  std::unique_ptr<AudioDevice> default_input_device() override {
    return std::make_unique<ListedDevice>("default", "Default");
  }
  std::expected<std::vector<std::unique_ptr<AudioDevice>>, AudioFailure> devices() override {
    std::vector<std::unique_ptr<AudioDevice>> list;
    // Two devices share a name on purpose, so that the choice between them can be seen from the
    // identifier.
    list.push_back(std::make_unique<ListedDevice>("hw:1", "USB Mic"));
    list.push_back(std::make_unique<ListedDevice>("hw:2", "USB Mic"));
    list.push_back(std::make_unique<ListedDevice>("plughw:3", "Desk"));
    return list;
  }
};

TEST(DeviceChoice, ExactIdentifierOrNameWithoutFallback) {
  ListedHost host;
  // This gives the chosen identifier, or the sentence of the error, so one kind of comparison
  // serves both outcomes.
  const auto chosen = [&](std::optional<std::string_view> variable) -> std::string {
    auto device = choose_input_device(host, device_setting(variable));
    if (!device) {
      EXPECT_EQ(device.error().kind, MicrophoneError::Kind::NoDevice);
      return microphone_error_text(device.error());
    }
    return *(*device)->id();
  };
  // An unset, empty or blank setting means the system's default. Any other value has to match a
  // listed device, with no return to the default when it does not.
  EXPECT_EQ(chosen(std::nullopt), "default");
  EXPECT_EQ(chosen(""), "default");
  EXPECT_EQ(chosen(" \t "), "default");
  EXPECT_EQ(chosen("  USB Mic "), "hw:1");  // trimmed; the first of two alike
  EXPECT_EQ(chosen("plughw:3"), "plughw:3");
  // Case matters, and the next line shows that part of a name is not enough either.
  EXPECT_EQ(chosen("usb mic"), "No microphone was found.");
  EXPECT_EQ(chosen("USB"), "No microphone was found.");
  // A value is looked up in the host's list and not handed on as a device string, so one that
  // describes a file finds nothing.
  EXPECT_EQ(chosen("file:'/tmp/x'"), "No microphone was found.");
}

// A capture device of a scripted host: 16 kHz mono floats, and a stream that reports
// what the test tells it to.
class ScriptedStream final : public AudioStream {
 public:
  ScriptedStream(DataCallback data, ErrorCallback error)
      : data_(std::move(data)), error_(std::move(error)) {}
  // Both callbacks run inside this call, on the test's own thread. Everything the stream reports
  // is therefore queued by the time play returns.
  std::expected<void, AudioFailure> play() override {
    // 1'365 float samples become one chunk of 1'365 x 2 = 2'730 bytes of 16-bit audio.
    const std::vector<float> block(1'365, 0.5f);
    data_(std::as_bytes(std::span(block)));
    error_(AudioFailure{AudioFailure::Kind::BufferXrun, ""});  // goes on
    // The overrun before this one leaves no mark in the queue; the lost device does.
    error_(AudioFailure{AudioFailure::Kind::DeviceNotAvailable, "unplugged"});
    return {};
  }

 private:
  DataCallback data_;
  ErrorCallback error_;
};

class ScriptedDevice final : public AudioDevice {
 public:
  explicit ScriptedDevice(bool capture) : capture_(capture) {}
  std::optional<std::string> id() const override { return "scripted"; }
  std::optional<std::string> name() const override { return "Scripted"; }
  bool is_capture() const override { return capture_; }
  std::expected<std::vector<SupportedConfig>, AudioFailure> supported_input_configs() override {
    return std::vector<SupportedConfig>{{16'000, 16'000, 1, SampleFormat::F32}};
  }
  std::expected<StreamConfig, AudioFailure> default_input_config() override {
    // The default configuration fails, so the stream can only be built from the list of supported
    // ones, and build_input_stream checks that the listed format was picked.
    return std::unexpected(AudioFailure{AudioFailure::Kind::OperationNotSupported, ""});
  }
  std::expected<std::unique_ptr<AudioStream>, AudioFailure> build_input_stream(
      const StreamConfig& config, DataCallback data, ErrorCallback error) override {
    EXPECT_EQ(config, (StreamConfig{16'000, 1, SampleFormat::F32}));
    return std::make_unique<ScriptedStream>(std::move(data), std::move(error));
  }

 private:
  bool capture_;
};

TEST(CaptureStream, ChunksThenOneMarkForALostDevice) {
  ScriptedDevice device(true);
  auto [sender, audio] = make_channel<AudioItem>();
  auto stream = build_microphone_stream(device, sender);
  ASSERT_TRUE(stream);
  // The test gives up its own sender, so that only those inside the stream keep the queue open.
  // Otherwise the end checked below would never come.
  sender.reset();
  std::vector<std::string> seen;
  // Nothing waits here, because the scripted stream has already reported everything while it was
  // being built.
  for (AudioItem item; audio.try_receive(item) == Receiver<AudioItem>::Status::item;) {
    seen.push_back(std::holds_alternative<DeviceLost>(item)
                       ? "lost"
                       : std::to_string(std::get<AudioChunk>(item).pcm.size()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"2730", "lost"}));
  // Releasing the stream lets go of its senders: the queue ends.
  stream->reset();
  AudioItem none;
  EXPECT_EQ(audio.try_receive(none), Receiver<AudioItem>::Status::ended);

  // A playback device offers nothing to capture.
  ScriptedDevice speakers(false);
  // The device still lists a format that would do, so the refusal comes from its not being a
  // capture device.
  EXPECT_EQ(build_microphone_stream(speakers, sender).error().failure(),
            (core::Failure{core::FailureKind::refused,
                           "The microphone offers no audio format Lumivane can use."}));
}

}  // namespace
}  // namespace lumivane::core::voice
