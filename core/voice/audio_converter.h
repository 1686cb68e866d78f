#pragma once

// Microphone samples to the speech service's one form: mono, 16 kHz, signed 16-bit
// little-endian PCM, in blocks of about 85 ms with the loudness of each block. Pure
// computation with state carried from one device buffer to the next; one converter per
// capture stream, used by one thread at a time.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumivane::core::voice {

inline constexpr std::uint32_t kSpeechRate = 16'000;

// One converted block: its PCM (even length) and the RMS of its mono samples at the
// capture rate, on the scale where full scale is 1.0.
struct AudioChunk {
  std::string pcm;
  float rms = 0;
};

// A streaming windowed-sinc polyphase filter with a Blackman window. The coefficients
// are fixed by the rates alone, and the output adds no delay: output m is centred on
// input instant m * input_rate / output_rate.
class Resampler {
 public:
  Resampler(std::uint32_t input_rate, std::uint32_t output_rate);

  // Consumes `input` into the stream and answers the output samples it completes.
  std::vector<float> resample_block(std::span<const float> input);

  std::uint64_t half() const { return half_; }
  std::uint64_t phases() const { return phases_; }
  std::span<const float> row(std::uint64_t p) const {
    return std::span<const float>(coefficients_).subspan(p * 2 * half_, 2 * half_);
  }

 private:
  std::uint32_t input_rate_;
  std::uint32_t output_rate_;
  std::uint64_t half_ = 0;
  std::uint64_t phases_ = 1;
  std::vector<float> coefficients_;  // `phases_` rows of 2 * `half_` taps
  std::vector<float> history_;       // input positions base_ .. base_ + size - 1
  std::int64_t base_ = 0;
  std::uint64_t produced_ = 0;
};

// The filter from `input_rate` to `output_rate`.
Resampler new_resampler(std::uint32_t input_rate, std::uint32_t output_rate);

// The samples of the capture rate's blocks: 4,096 frames from 32 kHz up, else the
// same 85.3 ms at the capture rate.
std::uint32_t block_frames(std::uint32_t capture_rate);

// One PCM sample from a float: clipped, scaled by 32,768 below zero and 32,767 above,
// truncated toward zero.
std::int16_t pcm_sample(float value);

class AudioConverter {
 public:
  AudioConverter(std::uint32_t capture_rate, std::uint32_t channels);

  // Feeds one device buffer of interleaved samples; answers the chunks it completed, in
  // stream order. A frame split across buffers is completed from the next one.
  std::vector<AudioChunk> frame_audio_samples(std::span<const float> samples);

  std::uint32_t channels() const { return channels_; }
  std::uint32_t block() const { return block_; }

 private:
  void downmix_and_chunk(std::span<const float> frame, std::vector<AudioChunk>& out);

  Resampler resampler_;
  std::vector<float> mono_;
  std::vector<float> partial_;
  std::uint32_t channels_;
  std::uint32_t block_;
};

}  // namespace lumivane::core::voice
