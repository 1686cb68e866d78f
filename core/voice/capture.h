#pragma once

// The capture stream of a chosen input device: the configuration that suits speech best,
// each device buffer turned into floats and then into 16 kHz chunks for the audio queue,
// a device that runs ahead of the clock held to real time, and a lost device marked.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/voice/audio_converter.h"
#include "core/voice/audio_host.h"
#include "core/voice/channel.h"
#include "core/voice/failure_text.h"

namespace lumivane::core::voice {

// The device went away; carries nothing.
struct DeviceLost {};
using AudioItem = std::variant<AudioChunk, DeviceLost>;

// The preference rank of an accepted format (lower is better), or none.
std::optional<int> format_rank(SampleFormat format);

// The best configuration among `configs`: 48 kHz before 44.1 kHz before any other rate
// (48 kHz clamped to the entry's range), then the nearest rate, the fewest channels and
// the better format; the earlier entry on a tie. None when no entry has an accepted format.
std::optional<StreamConfig> choose_stream_config(std::span<const SupportedConfig> configs);

// Appends `bytes` of samples in `format` as floats (the format must be accepted).
void samples_to_float(SampleFormat format, std::span<const std::byte> bytes,
                      std::vector<float>& out);

// Holds a device that delivers faster than real time to the clock. Watching first: a
// lead above 0.5 s turns pacing on for good, two seconds without one turns it off.
class Pacer {
 public:
  enum class Mode : unsigned char { watching, pacing, off };
  Pacer(double rate, std::uint64_t channels) : rate_(rate), channels_(channels) {}
  // After a buffer of `samples` samples, `elapsed` seconds after the first buffer began:
  // how long the capture thread should sleep (0 for not at all).
  double after_buffer(double elapsed, std::uint64_t samples);
  Mode pace_mode() const { return pace_mode_; }
  std::uint64_t frames() const { return frames_; }

 private:
  double rate_;
  std::uint64_t channels_;
  std::uint64_t frames_ = 0;
  Mode pace_mode_ = Mode::watching;
};

// The microphone's failure for a failure of the audio system, by its kind; an `Other` of
// a device that offers no format of ours, or of the system's own text after the prefix.
MicrophoneError microphone_error_from_audio(const AudioFailure& failure);

// Chooses the configuration, builds the stream with its callbacks and starts it. The
// stream holds two senders of `audio` until it is destroyed.
std::expected<std::unique_ptr<AudioStream>, MicrophoneError> build_microphone_stream(
    AudioDevice& device, const Sender<AudioItem>& audio);

}  // namespace lumivane::core::voice
