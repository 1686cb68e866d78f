// Voice mode through its commands, end to end without a window: the microphone is a
// file-backed ALSA device and the speech service the node stand-in on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "app/voice/voice_slots.h"
#include "core/net/policy.h"
#include "tests/app/app_fixture.h"
#include "tests/core/voice/file_microphone.h"
#include "tests/core/voice/speech_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/job_root.h"

namespace lumivane::app {
namespace {

using lumivane::testing::ScopedEnv;
using testing::TestApp;
using SteadyClock = std::chrono::steady_clock;

// The microphone: 30 s of a quiet tone behind ALSA's file plugin over null.
class VoiceCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_dir_ = new lumivane::testing::TempDir();
    const auto input = home_dir_->path() / "speech.f32";
    std::vector<std::string> make = {"sox", "-n"};
    const auto format = lumivane::testing::raw_floats_48k(input);
    make.insert(make.end(), format.begin(), format.end());
    make.insert(make.end(), {"synth", "30", "sine", "300", "vol", "0.2"});
    ASSERT_TRUE(lumivane::testing::run_program(make));
    lumivane::testing::write_file_microphone(home_dir_->path(), input, "Test mic");
    home_ = new ScopedEnv("HOME", home_dir_->path().c_str());
    peer_ = new lumivane::testing::SpeechPeer();
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete home_;
    delete home_dir_;
  }

  void configure(const std::string& scenario) {
    ASSERT_TRUE(peer_->ok());
    base_.emplace("AUDRIX_BASE_URL",
                  ("http://127.0.0.1:" + std::to_string(peer_->port()) + "/" + scenario).c_str());
    ASSERT_TRUE(t_.call("settings_put", R"({"name":"AUDRIX_API_KEY","value":"key-1"})").ok);
  }

  // The voice events from `first` on, as their JSON; levels as one "level" each.
  std::vector<std::string> voice_events(std::size_t first = 0) {
    std::vector<std::string> seen;
    const auto all = t_.app().events();
    for (std::size_t i = first; i < all.size(); ++i) {
      if (all[i].name != "voice-event") continue;
      const std::string& p = all[i].payload;
      seen.push_back(p.find(R"("type":"level")") != std::string::npos ? "level" : p);
    }
    return seen;
  }
  // The level events' RMS values, oldest first; NaN for one without a number.
  std::vector<double> levels() {
    std::vector<double> rms;
    for (const auto& e : t_.app().events()) {
      if (e.name != "voice-event") continue;
      const auto event = testing::json_of(e.payload);
      const json::Object& fields = event.as_object();
      if (fields.find("type")->as_string() != "level") continue;
      const json::Value* value = fields.find("rms");
      rms.push_back(value->is_number() ? value->to_f64() : std::nan(""));
    }
    return rms;
  }
  bool wait_for_event(const std::string& payload,
                      std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto end = SteadyClock::now() + limit;
    while (SteadyClock::now() < end) {
      for (const auto& e : voice_events()) {
        if (e == payload) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string told;
    for (const auto& e : voice_events()) told += (e == "level" ? "." : "\n" + e);
    ADD_FAILURE() << "no " << payload << "; the page was told:" << told;
    return false;
  }
  // Whether every session task has ended, so that nothing more can be said: the sessions
  // are joined, then what they told the main thread has gone out.
  bool sessions_ended() {
    if (!t_.state().voice->session_job.join_for(std::chrono::seconds(5))) return false;
    return t_.call("voice_status").ok;
  }
  static std::string phase(const char* name, const char* error = "") {
    return std::string(R"({"type":"phase","phase":")") + name + R"(","error":")" + error + R"("})";
  }
  static std::string interim(const char* text) {
    return std::string(R"({"type":"interim","text":")") + text + R"("})";
  }

  // A sine of amplitude 0.2.
  static constexpr double kToneRms = 0.2 / std::numbers::sqrt2;

  static inline lumivane::testing::TempDir* home_dir_ = nullptr;
  static inline ScopedEnv* home_ = nullptr;
  static inline lumivane::testing::SpeechPeer* peer_ = nullptr;
  ScopedEnv device_{"LUMIVANE_AUDIO_DEVICE", "lvmic"};
  std::optional<ScopedEnv> base_;
  TestApp t_;
};

TEST_F(VoiceCommands, DictationGivesPhasesInterimsAndAnUtterance) {
  configure("dictate");
  ASSERT_TRUE(t_.call("voice_start").ok);
  const std::string utterance = R"({"type":"utterance","text":"Small pleural effusion."})";
  ASSERT_TRUE(wait_for_event(utterance));
  ASSERT_TRUE(wait_for_event(phase("listening")));

  std::vector<std::string> seen;
  for (const auto& e : voice_events()) {
    if (e != "level" && (seen.empty() || seen.back() != e)) seen.push_back(e);
  }
  const std::vector<std::string> expected = {
      interim(""),
      phase("starting"),
      phase("listening"),
      interim("Small"),
      phase("hearing"),
      interim("Small pleural"),
      interim("Small pleural effusion"),
      interim("Small pleural effusion."),
      interim(""),
      phase("listening"),
      utterance,
  };
  EXPECT_EQ(seen, expected);
  // The level is the tone's own, measured on what the device gave.
  const auto rms = levels();
  EXPECT_GT(rms.size(), 5u);
  for (const double level : rms) EXPECT_NEAR(level, kToneRms, 0.01 * kToneRms);

  const auto status = testing::json_of(t_.call("voice_status").json);
  EXPECT_EQ(status.as_object().find("phase")->as_string(), "listening");
  EXPECT_TRUE(status.as_object().find("configured")->as_bool());

  // The stop: the stand-in sees 1000 within a second; the page sees the three events.
  const std::size_t before = t_.app().events().size();
  const auto stop_at = SteadyClock::now();
  ASSERT_TRUE(t_.call("voice_stop").ok);
  bool closed = false;
  while (!closed && SteadyClock::now() - stop_at < std::chrono::seconds(1)) {
    for (const auto& c : peer_->log("close")) closed = closed || c.find("code")->as_u64() == 1000;
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(closed);
  ASSERT_TRUE(sessions_ended());
  // A level of the running session may have come just before the stop.
  auto after = voice_events(before);
  ASSERT_GE(after.size(), 3u);
  EXPECT_TRUE(std::all_of(after.begin(), after.end() - 3, [](auto& e) { return e == "level"; }));
  after.erase(after.begin(), after.end() - 3);
  EXPECT_EQ(after, (std::vector<std::string>{"level", interim(""), phase("off")}));
  EXPECT_EQ(levels().back(), 0.0);
  // Every audio message was whole 16-bit samples of the tone, within 0.1 dB; the first
  // of each connection also holds the resampling filter's start.
  bool first = true;
  std::size_t messages = 0;
  for (const auto& entry : peer_->log()) {
    const std::string kind = entry.find("kind")->as_string();
    if (kind == "open") first = true;
    if (kind != "message") continue;
    ++messages;
    EXPECT_EQ(entry.find("length")->as_u64() % 2, 0u);
    if (!first) {
      EXPECT_NEAR(20 * std::log10(entry.find("rms")->to_f64() / kToneRms), 0.0, 0.1);
    }
    first = false;
  }
  EXPECT_GT(messages, 5u);
}

TEST_F(VoiceCommands, SessionsThatEndByThemselvesSayWhy) {
  struct Case {
    const char* scenario;
    const char* device;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {"close1000", "lvmic", "The voice connection closed. Click the orb to reconnect."},
           {"fatal", "lvmic", "The voice service is out of credits."},
           {"t402", "lvmic", "Audrix is out of credits."},
           {"ok", "no such microphone", "No microphone was found."},
       }) {
    SCOPED_TRACE(c.scenario);
    ScopedEnv device("LUMIVANE_AUDIO_DEVICE", c.device);
    configure(c.scenario);
    const std::size_t before = t_.app().events().size();
    ASSERT_TRUE(t_.call("voice_start").ok);
    ASSERT_TRUE(wait_for_event(phase("error", c.text)));
    const auto seen = voice_events(before);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], "level");  // the level drops to 0 first
    const auto status = testing::json_of(t_.call("voice_status").json);
    EXPECT_EQ(status.as_object().find("phase")->as_string(), "error");
    EXPECT_EQ(status.as_object().find("error")->as_string(), c.text);
  }
}

TEST_F(VoiceCommands, RefusalsAndRestarts) {
  EXPECT_EQ(testing::rejection(t_.call("voice_start")),
            "Voice mode is not configured. Add a Audrix API key in Settings.");
  configure("dictate");
  const bool was = core::net::set_local_mode(true);
  const auto generation = t_.state().voice->generation.load();
  EXPECT_EQ(testing::rejection(t_.call("voice_start")),
            "Voice mode needs Audrix, a cloud service; it is off in local mode.");
  EXPECT_EQ(t_.state().voice->generation.load(), generation);
  EXPECT_FALSE(
      testing::json_of(t_.call("voice_status").json).as_object().find("configured")->as_bool());
  core::net::set_local_mode(was);

  // A second start silences the first at once; the pause ends the second.
  ASSERT_TRUE(t_.call("voice_start").ok);
  ASSERT_TRUE(t_.call("voice_start").ok);
  ASSERT_TRUE(wait_for_event(phase("listening")));
  ASSERT_TRUE(t_.call("voice_pause").ok);
  ASSERT_TRUE(sessions_ended());
  // From the second start's empty interim on, only the second session is heard.
  const auto seen = voice_events();
  const auto second =
      std::find(std::find(seen.begin(), seen.end(), interim("")) + 1, seen.end(), interim(""));
  ASSERT_NE(second, seen.end());
  EXPECT_EQ(std::count(second, seen.end(), phase("starting")), 1);
  EXPECT_EQ(std::count(second, seen.end(), phase("listening")), 1);
  EXPECT_EQ(seen.back(), phase("asleep"));
  EXPECT_FALSE(t_.state().voice->session_job.busy());
}

// A session slow to see its stop keeps the slots it uses until it has ended: they are not
// let go after a time while it still runs.
TEST(VoiceSlots, GoOnlyOnceTheirLastSessionHasEnded) {
  std::atomic<bool> ended = false;
  {
    core::runtime::JobGroup root = core::runtime::test_job_root();
    VoiceSlots slots{root};
    const core::runtime::StopFlag stop = *slots.session_job.replace();
    ASSERT_TRUE(slots.session_job.start_blocking(
        stop,
        [&](const core::runtime::StopFlag&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2500));
          ended = true;
        },
        {}));
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace lumivane::app
