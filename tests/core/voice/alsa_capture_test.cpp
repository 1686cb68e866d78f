// The microphone through ALSA, over a file-backed device (the file plugin over null,
// which has no clock of its own), against sox's own conversion of the same input.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/voice/microphone.h"
#include "tests/core/voice/file_microphone.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::voice {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using testing::raw_floats_48k;

std::vector<double> pcm_values(const std::string& bytes) {
  std::vector<double> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int16_t v;
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    out[i] = v / 32768.0;
  }
  return out;
}

double rms(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += x[i] * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

double decibels(double ratio) {
  return 20 * std::log10(ratio);
}

// A home whose .asoundrc defines the test microphone over the input that sox made; ALSA
// reads it on first use and again whenever it changes.
class AlsaCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    input_ = dir_->path() / "input.f32";
    // Two tones well inside the pass band for 3 s, then 1 s of silence, at 48 kHz as
    // 32-bit floats.
    std::vector<std::string> make = {"sox", "-n"};
    append(make, raw_floats_48k(input_));
    append(make, {"synth", "3", "sine", "440", "sine", "1000", "vol", "0.4", "pad", "0", "1"});
    ASSERT_TRUE(testing::run_program(make));
    testing::write_file_microphone(dir_->path(), input_, "Lumivane Test Microphone");
    home_ = new testing::ScopedEnv("HOME", dir_->path().c_str());
  }
  static void TearDownTestSuite() {
    delete home_;
    delete dir_;
  }

  static std::expected<MicrophoneCapture, MicrophoneError> open(const char* device) {
    testing::ScopedEnv setting("LUMIVANE_AUDIO_DEVICE", device);
    return make_microphone_source()->open_microphone(std::make_shared<Bell>(), {});
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::ScopedEnv* home_ = nullptr;
  static inline fs::path input_;
};

TEST_F(AlsaCapture, MatchesSoxConversionAtRealTimePace) {
  const auto started = SteadyClock::now();
  auto capture = open(" Lumivane Test Microphone ");
  ASSERT_TRUE(capture) << capture.error().message;
  std::string ours;
  const std::size_t wanted = 2 * (4 * 16'000 - 200);
  while (ours.size() < wanted && SteadyClock::now() - started < std::chrono::seconds(20)) {
    AudioItem item;
    const auto status =
        capture->audio.receive_until(item, SteadyClock::now() + std::chrono::seconds(1));
    ASSERT_NE(status, Receiver<AudioItem>::Status::ended);
    if (status == Receiver<AudioItem>::Status::item) {
      const AudioChunk& chunk = std::get<AudioChunk>(item);
      EXPECT_EQ(chunk.pcm.size() % 2, 0u);
      ours += chunk.pcm;
    }
  }
  const double took = std::chrono::duration<double>(SteadyClock::now() - started).count();
  // The device has no clock: unpaced it would hand over 3 s of audio at once. Pacing lets
  // it run at most about half a second ahead.
  EXPECT_GT(took, 3.0);

  // Letting go of the guard stops the capture; the queue then ends.
  capture->guard = {};
  AudioItem rest;
  Receiver<AudioItem>::Status status;
  while (
      (status = capture->audio.receive_until(rest, SteadyClock::now() + std::chrono::seconds(2))) ==
      Receiver<AudioItem>::Status::item) {
  }
  EXPECT_EQ(status, Receiver<AudioItem>::Status::ended);

  const fs::path reference = dir_->path() / "sox.s16";
  std::vector<std::string> convert = {"sox", "-D"};
  append(convert, raw_floats_48k(input_));
  append(convert,
         {"-t", "raw", "-r", "16000", "-b", "16", "-e", "signed-integer", reference.string()});
  ASSERT_TRUE(testing::run_program(convert));
  const auto a = pcm_values(ours);
  const auto b = pcm_values(testing::read_text(reference));
  ASSERT_EQ(b.size(), 64'000u);
  // One third of the input: the tones of 144,000 input samples end after 48,000 of ours
  // (and the filter's tail).
  ASSERT_GE(a.size(), 60'000u);
  std::size_t last = 60'000;
  while (last > 0 && std::abs(a[last - 1]) < 1e-3) --last;
  EXPECT_NEAR(static_cast<double>(last), 48'000.0, 40.0);

  // Away from the ends, where both filters see the silence around the stream.
  const std::size_t from = 400, to = 47'000;
  int best_lag = 0;
  double best = -1e300;
  for (int lag = -20; lag <= 20; ++lag) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
      sum += a[i] * b[static_cast<std::size_t>(static_cast<int>(i) + lag)];
    if (sum > best) best = sum, best_lag = lag;
  }
  EXPECT_EQ(best_lag, 0);
  EXPECT_NEAR(decibels(rms(a, from, to) / rms(b, from, to)), 0.0, 0.1);
  std::vector<double> residual(to);
  for (std::size_t i = from; i < to; ++i) residual[i] = a[i] - b[i];
  EXPECT_LT(decibels(rms(residual, from, to) / rms(b, from, to)), -60.0);
}

TEST_F(AlsaCapture, OnlyListedDevicesAreOpened) {
  // An ALSA name can define a plugin inline; such a text is never handed to ALSA.
  const fs::path leak = dir_->path() / "leak.raw";
  const std::string inline_device = "file:'" + leak.string() + "',raw";
  for (const std::string& setting : {inline_device, std::string("lumivane test microphone"),
                                     std::string("Lumivane Test"), std::string("hw:0")}) {
    const auto capture = open(setting.c_str());
    ASSERT_FALSE(capture) << setting;
    EXPECT_EQ(capture.error().failure(),
              (core::Failure{core::FailureKind::unreachable, "No microphone was found."}))
        << setting;
  }
  EXPECT_FALSE(fs::exists(leak));
}

TEST_F(AlsaCapture, NoCardMeansNoMicrophone) {
  // An ALSA configuration of its own in place of the system's, with no devices at all, as
  // on a machine without a sound card: the default device cannot be opened, whatever
  // cards this machine has.
  const fs::path bare = dir_->path() / "no-cards.conf";
  testing::write_file(bare, "# no devices\n");
  testing::ScopedEnv config("ALSA_CONFIG_PATH", bare.c_str());
  const auto capture = open(nullptr);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().failure(),
            (core::Failure{core::FailureKind::unreachable, "No microphone was found."}));
}

}  // namespace
}  // namespace lumivane::core::voice
