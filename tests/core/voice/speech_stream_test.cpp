// The token exchange and the listening WebSocket against the speech service stand-in on
// 127.0.0.1 (node's `ws`), over plain HTTP and over TLS with a test authority.

#include "core/voice/speech_stream.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "core/net/policy.h"
#include "core/voice/session.h"
#include "core/voice/voice_config.h"
#include "tests/core/net/test_servers.h"
#include "tests/core/voice/speech_peer.h"
#include "tests/core/voice/test_microphone.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::voice {
namespace {

using namespace stream_event;
using SteadyClock = std::chrono::steady_clock;
using lumivane::testing::text_of;

// Everything the stream reports until its queue ends (or `limit` passes).
std::vector<SpeechStreamEvent> drain(SpeechStream& stream,
                                     std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  std::vector<SpeechStreamEvent> got;
  // One deadline covers the whole drain, so a stream that keeps sending events cannot stretch the
  // wait past `limit`.
  const auto end = SteadyClock::now() + limit;
  for (SpeechStreamEvent event; SteadyClock::now() < end;) {
    const auto status = stream.events.receive_until(event, end);
    // Only the end of the queue counts as the stream's end. A receive that times out adds nothing,
    // and the loop condition then leads to the failure below.
    if (status == Receiver<SpeechStreamEvent>::Status::ended) return got;
    if (status == Receiver<SpeechStreamEvent>::Status::item) got.push_back(event);
  }
  // This records a failure but does not leave the calling test, so the events collected so far are
  // still returned and compared.
  ADD_FAILURE() << "the stream did not end";
  return got;
}

// Waits for the next event; none when the queue ended first.
std::optional<SpeechStreamEvent> next_event(SpeechStream& stream) {
  SpeechStreamEvent event;
  if (stream.events.receive_until(event, SteadyClock::now() + std::chrono::seconds(10)) ==
      Receiver<SpeechStreamEvent>::Status::item) {
    return event;
  }
  // A wait that runs out gives none as well, so callers cannot tell a slow stream from an ended
  // one here.
  return std::nullopt;
}

// Two bytes make one 16-bit sample, so pcm_of(1'330, 'a') is 2'660 bytes.
std::string pcm_of(std::size_t samples, char fill) {
  return std::string(2 * samples, fill);
}

// The tests share two peers and one streamer for the whole suite, and the peers' logs keep
// growing. A test must therefore use a scenario path of its own, count entries before it acts, or
// run before the tests that would add to what it counts. A few rely on the order in which they are
// defined.
class SpeechStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The TLS context of voice connections is made once: it trusts the test authority.
    env_ = new lumivane::testing::ScopedEnv("LUMIVANE_DEV_VOICE_CA",
                                            lumivane::testing::TestCa::get().ca_file().c_str());
    // The authority variable has to be set before the first TLS connection. The context is made
    // once, so a later change would not reach it.
    plain_ = new lumivane::testing::SpeechPeer();
    secure_ =
        new lumivane::testing::SpeechPeer(lumivane::testing::TestCa::get().cert_file().string(),
                                          lumivane::testing::TestCa::get().key_file().string());
  }
  // Deleting a peer closes its input and waits for its process, so no node process outlives the
  // suite.
  static void TearDownTestSuite() {
    delete plain_;
    delete secure_;
    delete env_;
  }
  // A peer that printed no readable port line keeps port 0 and is not ok. A fatal failure here
  // keeps the test body from running against it.
  void SetUp() override { ASSERT_TRUE(plain_->ok() && secure_->ok()); }

  // The scenario is the first segment of the path, and the callers' code appends the rest.
  // base("ok") ends in "/ok", and the peer then logs "/ok/v1/tokens".
  static std::string base(const std::string& scenario, bool secure = false) {
    const auto& peer = secure ? *secure_ : *plain_;
    return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(peer.port()) +
           "/" + scenario;
  }
  // The bell is not kept because these tests wait on the event queue itself and never on the bell.
  static SpeechStream start(const std::string& scenario, const std::string& token = "tok",
                            bool secure = false) {
    const auto config = build_voice_session_config("soniox/stt-rt-v5", {});
    return streamer_->start_speech_stream(build_listen_url(base(scenario, secure), config), token,
                                          config, std::make_shared<Bell>());
  }
  // The peer logs the path apart from the query, so an exact comparison is enough. The result
  // covers the whole suite so far, not just the current test.
  static std::vector<json::Object> opened(const std::string& scenario, bool secure = false) {
    std::vector<json::Object> found;
    for (auto& entry : (secure ? secure_ : plain_)->log("open")) {
      if (text_of(entry, "path") == "/" + scenario + "/v1/listen") found.push_back(entry);
    }
    return found;
  }

  static inline lumivane::testing::ScopedEnv* env_ = nullptr;
  static inline lumivane::testing::SpeechPeer* plain_ = nullptr;
  static inline lumivane::testing::SpeechPeer* secure_ = nullptr;
  // This is built at static initialisation, before SetUpTestSuite sets the authority variable. The
  // TLS tests thus depend on the variable being read no earlier than the first connection.
  static inline std::unique_ptr<SpeechStreamer> streamer_ = make_speech_streamer();
};

TEST_F(SpeechStreamTest, TokenExchangeAndItsTexts) {
  auto client = build_voice_http_client();
  ASSERT_TRUE(client) << client.error().message;
  HttpTokenSource tokens(*client);
  struct Case {
    const char* scenario;
    const char* text;  // null: a ticket
  };
  // The status decides before the size of the body does: an oversized reply with 401, 402 or 403
  // still gets the sentence of its status, and only plain "huge" falls back to the general one.
  for (const Case& c :
       std::vector<Case>{{"ok", nullptr},
                         {"t401", "Audrix rejected the API key. Check AUDRIX_API_KEY."},
                         {"t402", "Audrix is out of credits."},
                         {"t403", "Audrix rejected the API key. Check AUDRIX_API_KEY."},
                         {"t500", "Audrix could not start a voice session."},
                         {"empty", "Voice mode is unavailable."},
                         {"huge", "Audrix could not start a voice session."},
                         {"huge401", "Audrix rejected the API key. Check AUDRIX_API_KEY."},
                         {"huge402", "Audrix is out of credits."},
                         {"huge403", "Audrix rejected the API key. Check AUDRIX_API_KEY."}}) {
    for (const bool secure : {false, true}) {
      const VoiceConfig config{"key-1", base(c.scenario, secure), "m", {}};
      const auto judged = judge_token_reply(tokens.request_voice_token(config, {}), config);
      if (c.text == nullptr) {
        ASSERT_TRUE(judged) << judged.error().message;
        // The token holds "/", "+" and "=", which would come out changed if anything on the way
        // escaped or decoded it.
        EXPECT_EQ(judged->token, "tok/abc+=");
        EXPECT_EQ(judged->expires_at, "2030-01-01T00:00:00Z");
      } else {
        EXPECT_EQ(judged.error().message, c.text) << c.scenario;
      }
    }
  }
  // Only the plain peer's log is read. Its first entry is the "ok" case because that case leads
  // the table, false leads the inner loop, and no earlier test asks this peer for a token.
  const auto seen = plain_->log("token");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(text_of(seen[0], "path"), "/ok/v1/tokens");
  EXPECT_EQ(text_of(seen[0], "method"), "POST");
  EXPECT_EQ(text_of(seen[0], "auth"), "Bearer key-1");
  EXPECT_EQ(text_of(seen[0], "type"), "application/json");
  EXPECT_EQ(text_of(seen[0], "body"), R"({"ttl_seconds":60})");

  // The key never goes in clear to another computer.
  const VoiceConfig remote{"key-1", "http://192.0.2.1", "m", {}};
  // The address is from a block reserved for documentation, so it belongs to no real host. An
  // absent reply is judged with this sentence.
  EXPECT_EQ(judge_token_reply(tokens.request_voice_token(remote, {}), remote).error().message,
            "Could not reach Audrix. Try again.");
}

// The message, pong and close logs are compared whole, so this test has to run before the others
// that open streams on these peers. Each pass of the loop uses a different peer and so starts from
// an empty log.
TEST_F(SpeechStreamTest, MessagesBecomeEventsAndAudioGoesUpInOrder) {
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    SpeechStream stream = start("events", "tok", secure);
    // Held back while connecting, then sent first, in order.
    send_stream_audio(stream.audio, pcm_of(1'330, 'a'));
    send_stream_audio(stream.audio, pcm_of(1'365, 'b'));
    // The last event is a recoverable error. The stream passes it on and stays open, which the
    // audio sent after it proves by arriving.
    const std::vector<SpeechStreamEvent> expected = {
        Other{"speech_started"},
        Transcript{"lung", false},
        Transcript{"lung nodule", false},
        Transcript{"Lung nodule.", true},
        Other{"utterance_end"},
        Transcript{"binary", true},  // the same JSON in a binary message
        Error{"provider_timeout", "slow", true},
    };
    std::vector<SpeechStreamEvent> got;
    // The loop counts events instead of draining, because the stream is still open here and a
    // drain would run to its limit.
    while (got.size() < expected.size()) {
      auto event = next_event(stream);
      ASSERT_TRUE(event);
      got.push_back(*event);
    }
    EXPECT_EQ(got, expected);
    send_stream_audio(stream.audio, pcm_of(1'366, 'c'));
    const auto& peer = secure ? *secure_ : *plain_;
    // The service's ping is answered with its payload.
    peer.wait_for("pong");
    // The stop: the service sees 1000 within a second, and the session no Closed event.
    const auto stop_at = SteadyClock::now();
    finish_speech_stream(stream.audio);
    // A stop asked for by the session ends the queue with no event at all, so a Closed event
    // always means the other side or a failure ended it.
    EXPECT_EQ(drain(stream), std::vector<SpeechStreamEvent>{});
    EXPECT_LT(SteadyClock::now() - stop_at, std::chrono::milliseconds(1'500));

    const auto open = opened("events", secure);
    ASSERT_EQ(open.size(), 1u);
    // The token travels as a second offered subprotocol after "bearer". The service picks
    // "bearer", and the two null checks below show that no agent or authorization header is sent.
    EXPECT_EQ(text_of(open[0], "offered"), "bearer, tok");
    EXPECT_EQ(text_of(open[0], "protocol"), "bearer");
    EXPECT_EQ(open[0].find("agent")->kind(), json::Value::Kind::null);
    EXPECT_EQ(open[0].find("authorization")->kind(), json::Value::Kind::null);
    // An empty base makes the builder's result start with "/v1/listen?", so cutting that prefix
    // leaves exactly the query the service should have logged.
    EXPECT_EQ(text_of(open[0], "query"),
              build_listen_url("", build_voice_session_config("soniox/stt-rt-v5", {}))
                  .substr(std::string("/v1/listen?").size()));
    std::vector<std::uint64_t> lengths;
    for (const auto& m : peer.log("message")) {
      EXPECT_TRUE(m.find("binary")->as_bool());
      lengths.push_back(m.find("length")->as_u64());
    }
    // The sizes are 2 x 1'330, 2 x 1'365 and 2 x 1'366. They all differ, so the list shows the
    // order and also that no chunk was split or joined with another.
    EXPECT_EQ(lengths, (std::vector<std::uint64_t>{2'660, 2'730, 2'732}));
    const auto pongs = peer.log("pong");
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(text_of(pongs[0], "data"), "ping-1");
    const auto closes = peer.log("close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].find("code")->as_u64(), 1000u);
  }
}

TEST_F(SpeechStreamTest, EndingsThatTheServiceChooses) {
  struct Case {
    const char* scenario;
    const char* token;
    std::vector<SpeechStreamEvent> events;
  };
  // A connection that never opened reports an error first and then a Closed without a code, since
  // no close was ever exchanged.
  const std::vector<SpeechStreamEvent> failed = {
      Error{"connection_failed", "websocket connection failed", false}, Closed{std::nullopt, ""}};
  // 1006 is the code WebSocket reserves for a connection lost without a close message, so it is
  // made up locally and never received. An unrecoverable error ends the stream by itself, with no
  // Closed after it. With "tokenproto" the service picks the token as the subprotocol, which is
  // accepted because it was offered.
  for (const Case& c : std::vector<Case>{
           {"close1000", "tok", {Closed{1000, "bye"}}},
           {"drop", "tok", {Closed{1006, ""}}},
           {"huge", "tok", {Closed{1006, ""}}},  // past the 1 MiB a message may hold
           {"fatal", "tok", {Error{"insufficient_credits", "x", false}}},
           {"noproto", "tok", failed},
           {"wrongproto", "tok", failed},
           {"tokenproto", "tok/2+=", {Closed{1000, "bye"}}},
           // A tab may travel in the header (the stand-in refuses it as a subprotocol); a
           // line feed never leaves.
           {"tab", "tab\tin", failed},
           {"linefeed", "line\nfeed", failed},
       }) {
    SCOPED_TRACE(c.scenario);
    SpeechStream stream = start(c.scenario, c.token);
    send_stream_audio(stream.audio, pcm_of(100, 'x'));
    std::vector<SpeechStreamEvent> got;
    // A stream that ends early leaves the loop, and the comparison below then shows which events
    // are missing.
    while (got.size() < c.events.size()) {
      auto event = next_event(stream);
      if (!event) break;
      got.push_back(*event);
    }
    EXPECT_EQ(got, c.events);
    // Nothing follows: either the stream has ended, or the stop ends it quietly.
    finish_speech_stream(stream.audio);
    EXPECT_EQ(drain(stream, std::chrono::seconds(3)), std::vector<SpeechStreamEvent>{});
  }
  ASSERT_EQ(opened("tokenproto").size(), 1u);
  EXPECT_EQ(text_of(opened("tokenproto")[0], "protocol"), "tok/2+=");
  std::vector<std::string> offered;
  // The "upgrade" log also holds requests that never became a connection, which is why the refused
  // tab token can be looked up here while a line feed token must leave no entry.
  for (const auto& entry : plain_->log("upgrade")) {
    if (text_of(entry, "path") == "/tab/v1/listen") offered.push_back(text_of(entry, "offered"));
    EXPECT_NE(text_of(entry, "path"), "/linefeed/v1/listen");
  }
  EXPECT_EQ(offered, std::vector<std::string>{"bearer, tab\tin"});
}

// The hook throws on the stream's own thread. The test makes its own streamer for it, so the
// shared one is neither given the hook nor torn down.
TEST_F(SpeechStreamTest, AFaultOnTheStreamsThreadEndsItAsItsOwnFailure) {
  const std::vector<SpeechStreamEvent> ended = {
      Error{"ended_abnormally", "The background work ended abnormally: the step failed.", false},
      Closed{std::nullopt, ""}};
  for (const StreamStep failing : {StreamStep::starting, StreamStep::opened, StreamStep::message}) {
    SCOPED_TRACE(static_cast<int>(failing));
    auto streamer = make_speech_streamer({[failing](StreamStep step) {
      if (step == failing) throw std::runtime_error("the step failed");
    }});
    // Earlier tests have left closes in this log, so the count is taken first and the wait below
    // asks for one more.
    const std::size_t closes = plain_->log("close").size();
    {
      const auto config = build_voice_session_config("soniox/stt-rt-v5", {});
      SpeechStream stream = streamer->start_speech_stream(build_listen_url(base("events"), config),
                                                          "tok", config, std::make_shared<Bell>());
      send_stream_audio(stream.audio, pcm_of(100, 'x'));
      // The same two events come out whichever step fails. For the message step this also means
      // that the message being handled yields no event of its own.
      EXPECT_EQ(drain(stream), ended);
    }
    // The streamer joins the stream's thread: it has ended, and the service sees the
    // socket closed rather than left open.
    streamer.reset();
    // A fault at the starting step comes before the service has a socket to see closed, so there
    // is no entry to wait for.
    if (failing != StreamStep::starting) {
      EXPECT_TRUE(plain_->wait_for("close", closes + 1));
    }
  }
}

TEST_F(SpeechStreamTest, RefusedBeforeAnyConnection) {
  {
    // Local mode refuses any voice connection, this computer's included.
    const bool was = net::set_local_mode(true);
    // The local mode is switched back only after the drain, because the stream works on its own
    // thread and may look at the setting after start() returns. The check in between does not
    // leave the test on failure, so the setting is always restored.
    SpeechStream stream = start("local");
    EXPECT_EQ(drain(stream), (std::vector<SpeechStreamEvent>{
                                 Error{"connection_failed", "websocket connection failed", false},
                                 Closed{std::nullopt, ""}}));
    net::set_local_mode(was);
    // No other test uses the "local" scenario, so an empty list means that no request arrived.
    EXPECT_TRUE(opened("local").empty());
  }
  // Plain ws only on loopback; other schemes are no WebSocket URL.
  for (const char* url :
       {"ws://192.0.2.1/v1/listen", "HTTPS://127.0.0.1/v1/listen", "httpx://h/"}) {
    SpeechStream stream = streamer_->start_speech_stream(url, "tok", {}, std::make_shared<Bell>());
    EXPECT_EQ(drain(stream, std::chrono::seconds(3)).size(), 2u) << url;
  }
}

TEST_F(SpeechStreamTest, CertificatesAreChecked) {
  // A server whose certificate no trusted authority signed.
  lumivane::testing::TempDir dir;
  const std::string d = dir.path().string();
  ASSERT_TRUE(lumivane::testing::run_program(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", d + "/self.key", "-out", d + "/self.pem", "-days", "2", "-subj",
       "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"}));
  lumivane::testing::SpeechPeer stranger(d + "/self.pem", d + "/self.key");
  ASSERT_TRUE(stranger.ok());
  const auto config = build_voice_session_config("m", {});
  const std::string url =
      build_listen_url("https://127.0.0.1:" + std::to_string(stranger.port()) + "/events", config);
  SpeechStream stream =
      streamer_->start_speech_stream(url, "tok", config, std::make_shared<Bell>());
  EXPECT_EQ(drain(stream), (std::vector<SpeechStreamEvent>{
                               Error{"connection_failed", "websocket connection failed", false},
                               Closed{std::nullopt, ""}}));
  // The TLS handshake fails before any HTTP request is written, so the token never reaches the
  // stranger.
  EXPECT_TRUE(stranger.log("upgrade").empty());
}

TEST_F(SpeechStreamTest, SilentServerTimesOutAndStopAbandonsTheOpening) {
  // Given up once the connection is held unanswered.
  const std::size_t held = plain_->log("silent").size();
  SpeechStream abandoned = start("silent");
  // Waiting for the peer's entry makes sure the stop falls while the opening is under way, not
  // before the connection exists.
  ASSERT_TRUE(plain_->wait_for("silent", held + 1));
  const auto stop_at = SteadyClock::now();
  finish_speech_stream(abandoned.audio);
  EXPECT_EQ(drain(abandoned), std::vector<SpeechStreamEvent>{});
  // The bound is far below the 10 seconds an opening may take, so a stop that merely waited out
  // the timeout would fail here.
  EXPECT_LT(SteadyClock::now() - stop_at, std::chrono::milliseconds(500));

  const auto start_at = SteadyClock::now();
  SpeechStream silent = start("silent");
  EXPECT_EQ(drain(silent), (std::vector<SpeechStreamEvent>{
                               Error{"timeout", "socket not open after 10000ms", false},
                               Closed{std::nullopt, ""}}));
  const auto took = SteadyClock::now() - start_at;
  // The lower bound leaves 100 ms for timer slack. The upper one stays below the drain's own 15
  // seconds, so a late timeout is told apart from a stream that never ends.
  EXPECT_GE(took, std::chrono::milliseconds(9'900));
  EXPECT_LT(took, std::chrono::milliseconds(12'000));
  finish_speech_stream(silent.audio);
}

// A port of this computer that nothing listens on: bound by the system's choice, then let go.
std::uint16_t closed_port() {
  // The zeroed address asks for port 0, which lets the system choose a free one, and getsockname
  // then reads back the choice. Another program could take the port after the close, but it is
  // used at once.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Whole sessions against the service: each way it can fail, with its kind and sentence.
TEST_F(SpeechStreamTest, SessionsFailByKind) {
  auto client = build_voice_http_client();
  ASSERT_TRUE(client) << client.error().message;
  HttpTokenSource tokens(*client);
  using K = core::FailureKind;
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  const std::string connection_closed(kConnectionClosed);
  // A status of 500 is a refusal, while a body that cannot be read is invalid data, though both
  // show the same sentence. A normal close with 1000 is still a failure, because nobody asked the
  // session to stop.
  const struct {
    std::string base;
    core::Failure failure;
  } cases[] = {
      {closed, {K::unreachable, "Could not reach Audrix. Try again."}},
      {base("t401"), {K::unauthorised, "Audrix rejected the API key. Check AUDRIX_API_KEY."}},
      {base("t402"), {K::refused, "Audrix is out of credits."}},
      {base("t500"), {K::refused, "Audrix could not start a voice session."}},
      {base("notjson"), {K::invalid_data, "Audrix could not start a voice session."}},
      {base("fatal"), {K::refused, "The voice service is out of credits."}},
      {base("close1000"), {K::unreachable, connection_closed}},
      {base("drop"), {K::unreachable, connection_closed}},
      {base("noproto"), {K::unreachable, "Could not connect to the voice service."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    TestMicrophone microphone;
    std::atomic<bool> busy{false};
    VoiceServices services;
    services.config = VoiceConfig{"key-1", c.base, "soniox/stt-rt-v5", {}};
    services.tokens = &tokens;
    services.microphone = &microphone;
    services.streamer = streamer_.get();
    services.busy = &busy;
    // The sender in the microphone is usable only after the session has opened it, so audio waits
    // for the listening phase. The lambda refers to this pass's microphone, which outlives the
    // session because run_voice_session returns first.
    services.sink = [&](events::VoiceEvent event) {
      const auto* phase = std::get_if<events::voice_event::Phase>(&event);
      if (phase && phase->phase == events::VoicePhase::listening) {
        microphone.audio.send(AudioChunk{pcm_of(100, 'x'), 0.1f});
      }
    };
    // An empty stop token can never request a stop, so the session has to end through the failure
    // under test. Nothing here limits the wait.
    const SessionEnd end = run_voice_session(services, {});
    const auto* failed = std::get_if<session_end::Failed>(&end);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->failure, c.failure);
  }
}

}  // namespace
}  // namespace lumivane::core::voice
