// The voice session between stand-ins for its three services: a token exchange that
// answers or holds, a microphone whose audio the test sends, and a stream whose service
// side the test plays.

#include "core/voice/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "protocol/events/table.h"
#include "tests/core/voice/test_microphone.h"

namespace lumivane::core::voice {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Answers `reply`; without one, holds until the stop and answers nothing.
class HeldTokens final : public TokenSource {
 public:
  explicit HeldTokens(std::optional<TokenReply> reply) : reply_(std::move(reply)) {
    std::tie(asked_, asked_out_) = make_channel<char>();
  }
  std::optional<TokenReply> request_voice_token(const VoiceConfig&, std::stop_token stop) override {
    asked_.send('?');
    if (reply_) return reply_;
    while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
    return std::nullopt;
  }
  // Whether the exchange began within a few seconds.
  bool asked() {
    char unused;
    return asked_out_.receive_until(unused, SteadyClock::now() + 5s) ==
           Receiver<char>::Status::item;
  }

 private:
  std::optional<TokenReply> reply_;
  Sender<char> asked_;
  Receiver<char> asked_out_;
};

// The service's end of the stream: what the session sent up, and the events it is told.
class TestStreamer final : public SpeechStreamer {
 public:
  SpeechStream start_speech_stream(const std::string&, const std::string& token,
                                   const SpeechStreamConfig&, std::shared_ptr<Bell> bell) override {
    auto [audio_in, audio_out] = make_channel<StreamInput>();
    auto [events_in, events_out] = make_channel<SpeechStreamEvent>(std::move(bell));
    sent = std::move(audio_out);
    events = std::move(events_in);
    tokens.push_back(token);
    return SpeechStream{std::move(audio_in), std::move(events_out)};
  }
  // The session's stream input to its end: "audio <bytes>" and "stop" items.
  std::vector<std::string> sent_up() {
    std::vector<std::string> items;
    for (StreamInput item;;) {
      if (sent.receive_until(item, SteadyClock::now() + 5s) != Receiver<StreamInput>::Status::item)
        return items;
      const auto* audio = std::get_if<StreamAudio>(&item);
      items.push_back(audio ? "audio " + std::to_string(audio->pcm.size()) : "stop");
    }
  }

  std::vector<std::string> tokens;
  Receiver<StreamInput> sent;
  Sender<SpeechStreamEvent> events;
};

// What the page is told, as the events' JSON; levels as "level".
class Told {
 public:
  void operator()(const events::VoiceEvent& event) {
    std::string payload = events::serialize_voice_event(events::kVoiceEvent, event).payload;
    if (std::holds_alternative<events::voice_event::Level>(event)) payload = "level";
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(payload));
    }
    changed_.notify_all();
  }
  bool wait_for(const std::string& payload) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, 5s, [&] { return std::find(seen_.begin(), seen_.end(), payload) != seen_.end(); });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

const std::string kListening = R"({"type":"phase","phase":"listening","error":""})";

// One session on a thread of its own, over the stand-ins.
class SessionRun {
 public:
  explicit SessionRun(std::optional<TokenReply> reply = TokenReply{200, R"({"token":"tok-1"})"})
      : tokens(std::move(reply)) {
    services_.config = VoiceConfig{"key", "http://127.0.0.1:9", "m", {}};
    services_.tokens = &tokens;
    services_.microphone = &microphone;
    services_.streamer = &streamer;
    services_.sink = [this](events::VoiceEvent event) { told(event); };
    services_.busy = &busy_;
    end_ = std::async(std::launch::async,
                      [this] { return run_voice_session(services_, stop_.get_token()); });
  }
  ~SessionRun() {
    stop_.request_stop();
    if (end_.valid()) end_.wait();
  }

  void stop() { stop_.request_stop(); }
  // How the session ended; none when it did not end within a few seconds.
  std::optional<SessionEnd> ended() {
    if (end_.wait_for(5s) != std::future_status::ready) return std::nullopt;
    return end_.get();
  }
  // The failure of a failed end, else what the end was instead.
  core::Failure failure() {
    const auto end = ended();
    if (!end) return {core::FailureKind::internal, "<still running>"};
    const auto* failed = std::get_if<session_end::Failed>(&*end);
    return failed ? failed->failure : core::Failure{core::FailureKind::internal, "<not a failure>"};
  }

  HeldTokens tokens;
  TestMicrophone microphone;
  TestStreamer streamer;
  Told told;

 private:
  std::atomic<bool> busy_{false};
  VoiceServices services_;
  std::stop_source stop_;
  std::future<SessionEnd> end_;
};

TEST(VoiceSession, StopDuringTheTokenExchangeEndsQuietly) {
  SessionRun run(std::nullopt);
  ASSERT_TRUE(run.tokens.asked());
  run.stop();
  const auto end = run.ended();
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<session_end::Stopped>(*end));
  EXPECT_EQ(run.told.seen(), std::vector<std::string>{});
  EXPECT_TRUE(run.streamer.tokens.empty());
  EXPECT_TRUE(run.microphone.released());
}

TEST(VoiceSession, LostMicrophoneEndsTheSession) {
  // The device's own mark, or its queue ending without one.
  for (const bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "marked" : "ended");
    SessionRun run;
    ASSERT_TRUE(run.told.wait_for(kListening));
    run.microphone.audio.send(AudioChunk{std::string(2'730, '\1'), 0.25f});
    ASSERT_TRUE(run.told.wait_for("level"));
    if (marked) {
      run.microphone.audio.send(DeviceLost{});
    } else {
      run.microphone.audio.reset();
    }
    EXPECT_EQ(run.failure(), (core::Failure{core::FailureKind::unreachable,
                                            "The microphone was disconnected."}));
    EXPECT_EQ(run.told.seen(), (std::vector<std::string>{kListening, "level"}));
    // The audio went up, then the stream was finished; the capture is let go.
    EXPECT_EQ(run.streamer.sent_up(), (std::vector<std::string>{"audio 2730", "stop"}));
    EXPECT_EQ(run.streamer.tokens, std::vector<std::string>{"tok-1"});
    EXPECT_TRUE(run.microphone.released());
  }
}

TEST(VoiceSession, RecoverableServiceErrorsAreIgnored) {
  SessionRun run;
  ASSERT_TRUE(run.told.wait_for(kListening));
  run.streamer.events.send(stream_event::Error{"provider_timeout", "slow", true});
  run.streamer.events.send(stream_event::Transcript{"Lung", false});
  ASSERT_TRUE(run.told.wait_for(R"({"type":"interim","text":"Lung"})"));
  // One that cannot be recovered from ends the session with its sentence.
  run.streamer.events.send(stream_event::Error{"insufficient_credits", "x", false});
  EXPECT_EQ(run.failure(),
            (core::Failure{core::FailureKind::refused, "The voice service is out of credits."}));
  EXPECT_EQ(run.streamer.sent_up(), std::vector<std::string>{"stop"});
  EXPECT_TRUE(run.microphone.released());
}

}  // namespace
}  // namespace lumivane::core::voice
