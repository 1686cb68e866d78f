// The conversion to 16 kHz PCM, the capture configuration and sample formats, and the
// pacing of a device that runs ahead of the clock.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/voice/audio_converter.h"
#include "core/voice/capture.h"

namespace lumivane::core::voice {
namespace {

TEST(Resampler, FilterShapeForCommonRates) {
  struct Row {
    std::uint32_t rate;
    std::uint64_t half, phases;
    std::uint32_t block;
  };
  // The number of phases is 16,000 divided by its greatest common divisor with the rate: for
  // 44,100 that is 16,000 / 100 = 160. Up to 24 kHz a block lasts as long as 4,096 frames at 48
  // kHz, rounded down: 22,050 * 4,096 / 48,000 gives 1,881. From 32 kHz on it is 4,096 frames.
  for (const Row& row : std::vector<Row>{{8'000, 36, 2, 682},
                                         {11'025, 36, 640, 940},
                                         {16'000, 36, 1, 1'365},
                                         {22'050, 49, 320, 1'881},
                                         {24'000, 54, 2, 2'048},
                                         {32'000, 72, 1, 4'096},
                                         {44'100, 98, 160, 4'096},
                                         {48'000, 107, 1, 4'096},
                                         {96'000, 214, 1, 4'096}}) {
    const Resampler resampler = new_resampler(row.rate, kSpeechRate);
    EXPECT_EQ(resampler.half(), row.half) << row.rate;
    EXPECT_EQ(resampler.phases(), row.phases) << row.rate;
    EXPECT_EQ(block_frames(row.rate), row.block) << row.rate;
    // Every row has unit gain at zero frequency.
    for (std::uint64_t p = 0; p < resampler.phases(); p += 37) {
      // Steps of 37 take a sample of the rows: 0, 37, 74, 111 and 148 of the 160 at 44.1 kHz. A
      // sum other than one would change the level of a steady signal; the tolerance leaves room
      // for float rounding.
      double sum = 0;
      for (float c : resampler.row(p)) sum += c;
      EXPECT_NEAR(sum, 1.0, 1e-5) << row.rate << " row " << p;
    }
  }
}

std::vector<std::size_t> chunk_lengths(std::uint32_t rate, std::size_t blocks) {
  AudioConverter converter(rate, 1);
  // The blocks go in as one buffer, so the converter has to split them itself. The constant value
  // does not matter, as only lengths are looked at.
  std::vector<float> samples(block_frames(rate) * blocks, 0.25f);
  std::vector<std::size_t> lengths;
  for (const AudioChunk& chunk : converter.frame_audio_samples(samples)) {
    EXPECT_EQ(chunk.pcm.size() % 2, 0u);
    lengths.push_back(chunk.pcm.size() / 2);
  }
  return lengths;
}

TEST(AudioConverter, ChunkLengthsKeepOneThirdOverTime) {
  const auto at48 = chunk_lengths(48'000, 30);
  ASSERT_EQ(at48.size(), 30u);
  // Output m reads input up to 3m + 107, and the first block ends at index 4,095. So m runs from 0
  // to 1,329, which makes 1,330 samples.
  EXPECT_EQ(at48[0], 1'330u);  // the filter waits for 107 samples of look-ahead
  std::size_t total = 0;
  for (std::size_t i = 0; i < at48.size(); ++i) {
    if (i > 0) {
      // 4,096 / 3 is 1,365.33, so the remainder carried between blocks adds one sample now and
      // then.
      EXPECT_TRUE(at48[i] == 1'365 || at48[i] == 1'366) << at48[i];
    }
    // Thirty blocks end at input index 122,879. Taking off 107 and dividing by 3 gives 40,924 as
    // the last output, so 40,925 samples in total; a remainder lost at block borders would show up
    // here.
    total += at48[i];
  }
  // Output m needs input up to 3m + 107.
  EXPECT_EQ(total, (30u * 4'096 - 107 - 1) / 3 + 1);

  const auto at44 = chunk_lengths(44'100, 20);
  // Outputs lie 441/160 input samples apart and need 98 samples of look-ahead: (4,095 - 98) * 160
  // / 441 is 1,450.2, so outputs 0 to 1,450 fit. Later blocks give 4,096 * 160 / 441, about
  // 1,486.1.
  EXPECT_EQ(at44[0], 1'451u);
  for (std::size_t i = 1; i < at44.size(); ++i) {
    EXPECT_TRUE(at44[i] == 1'486 || at44[i] == 1'487) << at44[i];
  }
  // 16 kHz passes through unfiltered, whole blocks.
  for (std::size_t length : chunk_lengths(16'000, 3)) EXPECT_EQ(length, 1'365u);
}

TEST(AudioConverter, FramesSplitAcrossBuffersAreDownmixedOnce) {
  AudioConverter converter(16'000, 2);
  const std::vector<float> first = {1.0f, -1.0f, 0.5f};  // a frame and a half
  EXPECT_TRUE(converter.frame_audio_samples(first).empty());
  // An empty buffer between the two halves must not discard the waiting half frame.
  EXPECT_TRUE(converter.frame_audio_samples(std::vector<float>{}).empty());
  // Together with the three samples already held this makes 2,730, or 1,365 stereo frames: exactly
  // one block at 16 kHz.
  std::vector<float> rest(2 * 1'365 - 3, 0.5f);
  const auto chunks = converter.frame_audio_samples(rest);
  ASSERT_EQ(chunks.size(), 1u);
  const auto sample = [&](std::size_t n) {
    std::int16_t v;
    std::memcpy(&v, chunks[0].pcm.data() + 2 * n, 2);
    return v;
  };
  EXPECT_EQ(sample(0), 0);       // {1, -1}
  // This frame has its left sample from the first buffer and its right one from the second.
  EXPECT_EQ(sample(1), 16'383);  // {0.5, 0.5}: 0.5 truncated
  // One buffer of several blocks gives several chunks; NaN and infinity become silence.
  AudioConverter mono(16'000, 0);
  // A channel count of zero is taken as one.
  EXPECT_EQ(mono.channels(), 1u);
  std::vector<float> many(3 * 1'365, std::numeric_limits<float>::quiet_NaN());
  many[1] = std::numeric_limits<float>::infinity();
  const auto three = mono.frame_audio_samples(many);
  ASSERT_EQ(three.size(), 3u);
  // The level has to be worked out after the bad samples are replaced, since one NaN in the sum
  // would make the whole result NaN.
  EXPECT_EQ(three[0].rms, 0.0f);
  EXPECT_EQ(three[0].pcm, std::string(2 * 1'365, '\0'));
}

TEST(AudioConverter, LevelAndPcmScale) {
  AudioConverter converter(48'000, 1);
  std::vector<float> full(4'096);
  // Alternating full-scale samples form a 24 kHz tone, which a filter for 16 kHz output removes. A
  // level of 1.0 therefore shows that it is measured on the input, before resampling.
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = i % 2 ? 1.0f : -1.0f;
  EXPECT_FLOAT_EQ(converter.frame_audio_samples(full).at(0).rms, 1.0f);
  struct Case {
    float in;
    std::int16_t out;
  };
  // Positive values scale by 32,767 and negative ones by 32,768, then lose their fraction: 0.99999
  // gives 32,766.67 and so 32,766. Values outside -1 to 1 are clamped, which keeps them from
  // overflowing 16 bits.
  for (const Case& c : std::vector<Case>{{1.0f, 32'767},
                                         {2.0f, 32'767},
                                         {-1.0f, -32'768},
                                         {-0.5f, -16'384},
                                         {0.5f, 16'383},
                                         {0.99999f, 32'766},
                                         {0.5f / 32'767, 0},
                                         {-3.0f, -32'768}}) {
    EXPECT_EQ(pcm_sample(c.in), c.out) << c.in;
  }
}

TEST(CaptureConfig, ChoiceOrder) {
  using F = SampleFormat;
  struct Case {
    const char* what;
    std::vector<SupportedConfig> configs;
    std::optional<StreamConfig> chosen;
  };
  // 48 kHz wins first, then 44.1 kHz, then the rate nearest to 48 kHz; a range that does not reach
  // it is clamped to its closer end, so 8 to 16 kHz gives 16 kHz. Channel count and format decide
  // between configurations of equal rate. With no accepted format there is no choice at all.
  const std::vector<Case> cases = {
      {"rate before format",
       {{44'100, 44'100, 2, F::F32}, {48'000, 48'000, 2, F::I16}},
       StreamConfig{48'000, 2, F::I16}},
      {"fewest channels",
       {{48'000, 48'000, 2, F::F32}, {48'000, 48'000, 1, F::F32}},
       StreamConfig{48'000, 1, F::F32}},
      {"better format",
       {{48'000, 48'000, 2, F::U8}, {48'000, 48'000, 2, F::F32}},
       StreamConfig{48'000, 2, F::F32}},
      {"44.1 kHz beats nearer rates",
       {{47'000, 47'000, 1, F::F32}, {44'100, 44'100, 1, F::U8}},
       StreamConfig{44'100, 1, F::U8}},
      {"nearest other rate",
       {{8'000, 16'000, 1, F::F32}, {47'000, 47'000, 1, F::F32}},
       StreamConfig{47'000, 1, F::F32}},
      {"clamped low", {{8'000, 16'000, 1, F::F32}}, StreamConfig{16'000, 1, F::F32}},
      {"clamped high", {{96'000, 192'000, 2, F::I32}}, StreamConfig{96'000, 2, F::I32}},
      {"first of equals",
       {{8'000, 48'000, 1, F::I16}, {48'000, 96'000, 1, F::I16}},
       StreamConfig{48'000, 1, F::I16}},
      {"no accepted format",
       {{48'000, 48'000, 1, F::U32}, {48'000, 48'000, 1, F::I24}},
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_stream_config(c.configs), c.chosen) << c.what;
}

TEST(CaptureConfig, SampleConversions) {
  // The format must describe the type of the value passed, because the bytes are copied in as they
  // lie in memory. A conversion that yields no sample makes at() throw.
  const auto convert = [](SampleFormat format, auto value) {
    std::byte bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    std::vector<float> out;
    samples_to_float(format, bytes, out);
    return out.at(0);
  };
  EXPECT_EQ(convert(SampleFormat::I16, std::int16_t{-32'768}), -1.0f);
  EXPECT_FLOAT_EQ(convert(SampleFormat::I16, std::int16_t{32'767}), 32'767.0f / 32'768.0f);
  EXPECT_EQ(convert(SampleFormat::U8, std::uint8_t{0}), -1.0f);
  EXPECT_EQ(convert(SampleFormat::U8, std::uint8_t{128}), 0.0f);
  // Unsigned samples are centred first: (255 - 128) / 128 is 0.9921875.
  EXPECT_EQ(convert(SampleFormat::U8, std::uint8_t{255}), 0.9921875f);
  EXPECT_EQ(convert(SampleFormat::U16, std::uint16_t{32'768}), 0.0f);
  // 2,147,483,647 / 2^31 is just below one, but the nearest float is 1.0.
  EXPECT_EQ(convert(SampleFormat::I32, std::int32_t{2'147'483'647}), 1.0f);
  EXPECT_EQ(convert(SampleFormat::F64, 0.25), 0.25f);
  EXPECT_EQ(convert(SampleFormat::F32, 1.5f), 1.5f);  // not clamped
}

TEST(Pacer, RealTimeDeviceIsLeftAloneAndFastOneIsHeld) {
  Pacer realtime(48'000, 2);
  // 1,001 samples on two channels count 500 frames.
  realtime.after_buffer(0.0, 1'001);
  EXPECT_EQ(realtime.frames(), 500u);
  // Each buffer holds 20 ms of audio and arrives 20 ms after the last, so the lead stays at the
  // first 500 frames, about 10 ms. After 6 s of this the pacer has switched itself off.
  double t = 0;
  for (int i = 0; i < 300; ++i) {
    t += 960.0 / 48'000;
    EXPECT_EQ(realtime.after_buffer(t, 2 * 960), 0.0);
  }
  EXPECT_EQ(realtime.pace_mode(), Pacer::Mode::off);

  // Five seconds of audio within the first second: once the lead passes 0.5 s, every
  // buffer sleeps off its lead, never more than 0.5 s at a time.
  Pacer fast(48'000, 1);
  double slept = 0;
  double now = 0;
  for (int i = 0; i < 50; ++i) {
    now += 0.02;  // the device hands over 0.1 s of audio every 20 ms
    // The sleeps asked for are added to the clock, as if the caller had really waited. Without
    // that the lead would keep growing by 80 ms a buffer.
    const double sleep = fast.after_buffer(now + slept, 4'800);
    EXPECT_LE(sleep, 0.5);
    slept += sleep;
  }
  EXPECT_EQ(fast.pace_mode(), Pacer::Mode::pacing);
  // Fifty buffers are 5 s of audio, handed over in 1 s of device time, so about 4 s must have been
  // slept.
  EXPECT_NEAR(now + slept, 50 * 0.1, 0.1);
}

TEST(CaptureErrors, AudioFailuresMapToTheMicrophonesFailures) {
  using K = AudioFailure::Kind;
  using F = core::FailureKind;
  // For the kinds with a fixed sentence the detail "x" must not reach the user, while Other passes
  // its own text on.
  const struct {
    AudioFailure audio;
    core::Failure failure;
  } cases[] = {
      {{K::DeviceBusy, "x"}, {F::refused, "The microphone is in use by another app."}},
      {{K::DeviceNotAvailable, "x"}, {F::unreachable, "No microphone was found."}},
      {{K::HostUnavailable, ""}, {F::unreachable, "No microphone was found."}},
      {{K::PermissionDenied, ""}, {F::refused, "Allow microphone access to use voice mode."}},
      {{K::ConfigNotSupported, "x"}, {F::refused, std::string(kNoUsableFormat)}},
      {{K::OperationNotSupported, ""}, {F::refused, std::string(kNoUsableFormat)}},
      {{K::Other, "Input/output error"},
       {F::internal, "The microphone could not be opened: Input/output error"}},
      {{K::BufferXrun, ""},
       {F::internal, "The microphone could not be opened: buffer overrun or underrun"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(microphone_error_from_audio(c.audio).failure(), c.failure) << c.audio.text();
}

}  // namespace
}  // namespace lumivane::core::voice
