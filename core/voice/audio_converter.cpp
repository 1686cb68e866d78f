/*
 * Turns interleaved float samples into blocks of 16-bit PCM at the speech rate. Frames are mixed
 * to mono and collected until a block is full; its loudness is then measured, and it passes
 * through a streaming resampler and out as bytes. Partial frames, partial blocks and the
 * resampler's recent input carry over between calls, so the way the stream is cut into buffers
 * does not change the result. Samples short of a full block stay inside and are not flushed.
 */
#include "core/voice/audio_converter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace lumivane::core::voice {

Resampler::Resampler(std::uint32_t input_rate, std::uint32_t output_rate)
    : input_rate_(std::max<std::uint32_t>(input_rate, 1)),
      output_rate_(std::max<std::uint32_t>(output_rate, 1)) {
  // The cut-off as a share of the input's Nyquist frequency. From 48,000 to 16,000 it is 0.9 / 3 =
  // 0.3, so half_ is 32 / 0.3 rounded up, 107, and a row has 214 taps.
  const double fc =
      0.9 * std::min(static_cast<double>(output_rate_) / static_cast<double>(input_rate_), 1.0);
  half_ = static_cast<std::uint64_t>(std::ceil(32.0 / fc));
  const std::uint64_t taps = 2 * half_;
  // One row for each distinct fraction at which an output can fall between two inputs: 1 for
  // 48,000 to 16,000, and 16,000 / 100 = 160 for 44,100. Past 1,024 the fraction is rounded down
  // to a row.
  phases_ = std::min<std::uint64_t>(output_rate_ / std::gcd(input_rate_, output_rate_), 1024);
  coefficients_.resize(phases_ * taps);
  std::vector<double> row(taps);
  constexpr double pi = std::numbers::pi;
  for (std::uint64_t p = 0; p < phases_; ++p) {
    const double f = static_cast<double>(p) / static_cast<double>(phases_);
    double sum = 0;
    for (std::uint64_t k = 0; k < taps; ++k) {
      const double x = static_cast<double>(k) - (static_cast<double>(half_) - 1.0) - f;
      const double w = x * pi / static_cast<double>(half_);
      double value = 0;
      if (std::abs(w) < pi) {
        const double s = x * (fc * pi);
        const double sinc = std::abs(s) < 1e-9 ? 1.0 : std::sin(s) / s;
        const double window = 0.42 + 0.5 * std::cos(w) + 0.08 * std::cos(2 * w);
        value = window * sinc;
      }
      row[k] = value;
      sum += value;
    }
    // Makes each row sum to 1, so a constant input keeps its level at every phase.
    for (std::uint64_t k = 0; k < taps; ++k) {
      coefficients_[p * taps + k] = static_cast<float>(row[k] / sum);
    }
  }
  // Zeros stand in for the input before position 0, which the first outputs' windows reach back
  // to.
  history_.assign(half_, 0.0f);
  base_ = -static_cast<std::int64_t>(half_);
}

std::vector<float> Resampler::resample_block(std::span<const float> input) {
  if (input_rate_ == output_rate_) return {input.begin(), input.end()};
  history_.insert(history_.end(), input.begin(), input.end());
  const std::int64_t end = base_ + static_cast<std::int64_t>(history_.size());
  const std::uint64_t taps = 2 * half_;
  const auto h = static_cast<std::int64_t>(half_);
  std::vector<float> out;
  std::int64_t i = 0;
  for (;;) {
    // Worked out from the total output count, so rounding never accumulates. From 44,100 to
    // 16,000, output 1 has position 44,100: i is 2, r is 12,100 and p is 121.
    const std::uint64_t position = static_cast<std::uint64_t>(input_rate_) * produced_;
    i = static_cast<std::int64_t>(position / output_rate_);
    const std::uint64_t r = position % output_rate_;
    // The window spans i - h + 1 to i + h; an output whose last input has not arrived waits for
    // the next call.
    if (i + h >= end) break;
    const std::uint64_t p = (phases_ * r) / output_rate_;
    const float* coefficients = coefficients_.data() + p * taps;
    const float* window = history_.data() + (i - h + 1 - base_);
    double acc = 0;
    for (std::uint64_t k = 0; k < taps; ++k) {
      acc += static_cast<double>(window[k]) * static_cast<double>(coefficients[k]);
    }
    out.push_back(static_cast<float>(acc));
    ++produced_;
  }
  // i now belongs to the first output not yet made, so input before its window is needed no more.
  const std::int64_t new_base = std::max(base_, i - h + 1);
  history_.erase(history_.begin(), history_.begin() + (new_base - base_));
  base_ = new_base;
  return out;
}

std::uint32_t block_frames(std::uint32_t capture_rate) {
  if (capture_rate >= 32'000) return 4096;
  // 16 kHz gives 1,365 frames; the minimum of 1 matters below 12 Hz.
  return std::max<std::uint32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(capture_rate) * 4096 / 48'000), 1);
}

std::int16_t pcm_sample(float value) {
  float v = std::clamp(value, -1.0f, 1.0f);
  v = v < 0 ? v * 32768.0f : v * 32767.0f;
  v = std::clamp(v, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(std::trunc(v));
}

Resampler new_resampler(std::uint32_t input_rate, std::uint32_t output_rate) {
  return Resampler(input_rate, output_rate);
}

AudioConverter::AudioConverter(std::uint32_t capture_rate, std::uint32_t channels)
    : resampler_(new_resampler(capture_rate, kSpeechRate)),
      channels_(std::max<std::uint32_t>(channels, 1)),
      block_(block_frames(std::max<std::uint32_t>(capture_rate, 1))) {
  mono_.reserve(block_);
}

std::vector<AudioChunk> AudioConverter::frame_audio_samples(std::span<const float> samples) {
  std::vector<AudioChunk> out;
  if (!partial_.empty()) {
    const std::size_t take = std::min<std::size_t>(channels_ - partial_.size(), samples.size());
    partial_.insert(partial_.end(), samples.begin(), samples.begin() + take);
    samples = samples.subspan(take);
    // The buffer was too short to finish the frame, so the part waits for another.
    if (partial_.size() < channels_) return out;
    downmix_and_chunk(partial_, out);
    partial_.clear();
  }
  while (samples.size() >= channels_) {
    downmix_and_chunk(samples.first(channels_), out);
    samples = samples.subspan(channels_);
  }
  partial_.assign(samples.begin(), samples.end());
  return out;
}

void AudioConverter::downmix_and_chunk(std::span<const float> frame, std::vector<AudioChunk>& out) {
  float sum = 0;
  for (float sample : frame) sum += sample;
  float mono = sum / static_cast<float>(channels_);
  // An infinity or NaN would stay in the resampler's history and spoil every output whose window
  // covers it.
  if (!std::isfinite(mono)) mono = 0.0f;
  mono_.push_back(mono);
  if (mono_.size() < block_) return;
  double squares = 0;
  for (float sample : mono_) {
    const double wide = sample;
    squares += wide * wide;
  }
  AudioChunk chunk;
  chunk.rms = static_cast<float>(std::sqrt(squares / static_cast<double>(mono_.size())));
  // At 48 kHz the first 4,096 frames give 1,330 samples, because each output needs 107 later
  // inputs; the following blocks give 1,365 or 1,366.
  const std::vector<float> resampled = resampler_.resample_block(mono_);
  chunk.pcm.resize(resampled.size() * 2);
  for (std::size_t n = 0; n < resampled.size(); ++n) {
    // The unsigned cast keeps the two's complement bits: -2 becomes 0xFFFE, stored as FE FF.
    const auto value = static_cast<std::uint16_t>(pcm_sample(resampled[n]));
    chunk.pcm[2 * n] = static_cast<char>(value & 0xff);
    chunk.pcm[2 * n + 1] = static_cast<char>(value >> 8);
  }
  mono_.clear();
  out.push_back(std::move(chunk));
}

}  // namespace lumivane::core::voice
