/*
 * Opens a microphone and sends its sound on as converted chunks. build_microphone_stream picks a
 * configuration, builds the stream around a data callback that owns the capture state, and starts
 * it. Each device buffer is then decoded to floats, run through the converter and sent, after
 * which a pacer may hold the callback back when samples arrive faster than real time, as a
 * file-backed device may deliver them. Failures while opening become microphone errors for the
 * caller; a device lost later is reported through the same sender as the audio.
 */
#include "core/voice/capture.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>

namespace lumivane::core::voice {

// Lower ranks are preferred, and none marks a format that cannot be decoded. A format given a rank
// here also needs a case in samples_to_float.
std::optional<int> format_rank(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return 0;
    case SampleFormat::I16:
      return 1;
    case SampleFormat::I32:
      return 2;
    case SampleFormat::U16:
      return 3;
    case SampleFormat::F64:
      return 4;
    case SampleFormat::I8:
      return 5;
    case SampleFormat::U8:
      return 6;
    default:
      return std::nullopt;
  }
}

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::I24:
    case SampleFormat::U24:
      return 3;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64:
      return 8;
  }
  // Reached only by a value outside the enumeration; the result must not be 0, since
  // samples_to_float divides by it.
  return 4;
}

std::string AudioFailure::text() const {
  if (!message.empty()) return message;
  switch (kind) {
    case Kind::DeviceBusy:
      return "the device is busy";
    case Kind::DeviceNotAvailable:
      return "the device is not available";
    case Kind::HostUnavailable:
      return "the audio system is not available";
    case Kind::PermissionDenied:
      return "permission denied";
    case Kind::ConfigNotSupported:
      return "the configuration is not supported";
    case Kind::OperationNotSupported:
      return "the operation is not supported";
    case Kind::StreamInvalidated:
      return "the stream was invalidated";
    case Kind::BufferXrun:
      return "buffer overrun or underrun";
    case Kind::Other:
      break;
  }
  return "unknown audio error";
}

std::optional<StreamConfig> choose_stream_config(std::span<const SupportedConfig> configs) {
  using Key = std::tuple<bool, std::uint32_t, std::uint16_t, int>;
  std::optional<std::pair<Key, StreamConfig>> best;
  for (const SupportedConfig& entry : configs) {
    const auto rank = format_rank(entry.format);
    if (!rank) continue;
    std::uint32_t rate = 48'000;
    bool other = false;
    // Ranges holding 48,000 or 44,100 use that rate; the others use their end nearest to 48,000,
    // so 8,000 to 16,000 gives 16,000 and 96,000 to 192,000 gives 96,000.
    if (entry.min_rate <= 48'000 && 48'000 <= entry.max_rate) {
      rate = 48'000;
    } else if (entry.min_rate <= 44'100 && 44'100 <= entry.max_rate) {
      rate = 44'100;
    } else {
      other = true;
      rate = entry.max_rate < 48'000 ? entry.max_rate : entry.min_rate;
    }
    const std::uint32_t distance = rate > 48'000 ? rate - 48'000 : 48'000 - rate;
    // Tuples compare from the left: a common rate first, then nearness to 48,000, fewer channels
    // and the format. An entry fixed at 47,000 is only 1,000 away but still loses to one at
    // 44,100, because its first field is true.
    const Key key{other, distance, entry.channels, *rank};
    // The strict comparison keeps the earlier of two equal entries.
    if (!best || key < best->first)
      best.emplace(key, StreamConfig{rate, entry.channels, entry.format});
  }
  if (!best) return std::nullopt;
  return best->second;
}

namespace {
template <class T>
T load(const std::byte* p) {
  T value;
  // Copies because a sample in a byte buffer need not be aligned for T.
  std::memcpy(&value, p, sizeof value);
  return value;
}
}  // namespace

void samples_to_float(SampleFormat format, std::span<const std::byte> bytes,
                      std::vector<float>& out) {
  const std::size_t size = sample_bytes(format);
  // Rounds down, so trailing bytes short of a whole sample are dropped.
  const std::size_t n = bytes.size() / size;
  out.reserve(out.size() + n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::byte* p = bytes.data() + k * size;
    switch (format) {
      case SampleFormat::F32:
        out.push_back(load<float>(p));
        break;
      case SampleFormat::I16:
        // Integers are divided by the size of their negative range: -32,768 gives -1.0 and 32,767
        // just under 1.0. Unsigned formats first move their midpoint to zero, so a U16 of 32,768
        // is silence. Float formats pass unscaled and may exceed 1.0.
        out.push_back(static_cast<float>(load<std::int16_t>(p)) / 32768.0f);
        break;
      case SampleFormat::I32:
        out.push_back(static_cast<float>(load<std::int32_t>(p)) / 2147483648.0f);
        break;
      case SampleFormat::U16:
        out.push_back((static_cast<float>(load<std::uint16_t>(p)) - 32768.0f) / 32768.0f);
        break;
      case SampleFormat::F64:
        out.push_back(static_cast<float>(load<double>(p)));
        break;
      case SampleFormat::I8:
        out.push_back(static_cast<float>(load<std::int8_t>(p)) / 128.0f);
        break;
      case SampleFormat::U8:
        out.push_back((static_cast<float>(load<std::uint8_t>(p)) - 128.0f) / 128.0f);
        break;
      default:
        return;
    }
  }
}

// Answers the seconds to sleep after a buffer. Watching turns into pacing once the stream runs
// more than half a second ahead of the clock, or into off after two seconds without that; neither
// state is left again.
double Pacer::after_buffer(double elapsed, std::uint64_t samples) {
  const std::uint64_t before = frames_;
  frames_ += samples / channels_;
  if (pace_mode_ == Mode::off) return 0;
  if (pace_mode_ == Mode::watching) {
    // Counts only earlier buffers, because the clock starts when the first one has been handled; a
    // single long first buffer therefore does not look like a lead. With 0.6 s counted after 0.05
    // s, the lead of 0.55 s starts the pacing.
    if (static_cast<double>(before) / rate_ - elapsed > 0.5) {
      pace_mode_ = Mode::pacing;
    } else {
      if (elapsed > 2.0) pace_mode_ = Mode::off;
      return 0;
    }
  }
  const double lead = static_cast<double>(frames_) / rate_ - elapsed;
  // Leads up to 20 ms are let pass. The cap of half a second also limits how long destroying the
  // stream waits on this sleep.
  return lead > 0.02 ? std::min(lead, 0.5) : 0;
}

MicrophoneError microphone_error_from_audio(const AudioFailure& failure) {
  using K = AudioFailure::Kind;
  using M = MicrophoneError::Kind;
  switch (failure.kind) {
    case K::DeviceBusy:
      return {M::InUse, ""};
    case K::DeviceNotAvailable:
    case K::HostUnavailable:
      return {M::NoDevice, ""};
    case K::PermissionDenied:
      return {M::AccessDenied, ""};
    case K::ConfigNotSupported:
    case K::OperationNotSupported:
      return no_usable_format();
    default:
      return microphone_open_failed(failure.text());
  }
}

namespace {

// The data callback's state, used only on the stream's capture thread.
struct CaptureState {
  CaptureState(const StreamConfig& config, Sender<AudioItem> audio_in)
      : converter(std::max<std::uint32_t>(config.rate, 1), config.channels),
        audio(std::move(audio_in)),
        format(config.format),
        pacer(static_cast<double>(std::max<std::uint32_t>(config.rate, 1)),
              std::max<std::uint64_t>(config.channels, 1)) {}

  void push_microphone_samples(std::span<const std::byte> bytes) {
    scratch.clear();
    samples_to_float(format, bytes, scratch);
    // Sent before the pacing sleep, so finished chunks are not held back by it.
    for (AudioChunk& chunk : converter.frame_audio_samples(scratch)) audio.send(std::move(chunk));
    const auto now = std::chrono::steady_clock::now();
    if (!started) started = now;
    const double elapsed = std::chrono::duration<double>(now - *started).count();
    // Passes samples, not frames; the pacer divides by the channel count.
    const double sleep = pacer.after_buffer(elapsed, scratch.size());
    if (sleep > 0) std::this_thread::sleep_for(std::chrono::duration<double>(sleep));
  }

  AudioConverter converter;
  std::vector<float> scratch;
  std::optional<std::chrono::steady_clock::time_point> started;
  Sender<AudioItem> audio;
  SampleFormat format;
  Pacer pacer;
};

}  // namespace

std::expected<std::unique_ptr<AudioStream>, MicrophoneError> build_microphone_stream(
    AudioDevice& device, const Sender<AudioItem>& audio) {
  std::vector<SupportedConfig> configs;
  if (device.is_capture()) {
    // A failed listing is not reported here: the list stays empty, and the default configuration
    // below gets its chance or supplies the error.
    if (auto listed = device.supported_input_configs()) configs = std::move(*listed);
  }
  std::optional<StreamConfig> config = choose_stream_config(configs);
  if (!config) {
    if (!device.is_capture())
      return std::unexpected(no_usable_format());
    auto fallback = device.default_input_config();
    if (!fallback) return std::unexpected(microphone_error_from_audio(fallback.error()));
    // A format without a rank would start a stream whose buffers decode to nothing.
    if (!format_rank(fallback->format)) {
      return std::unexpected(no_usable_format());
    }
    config = *fallback;
  }
  // std::function needs a callable that can be copied; through the shared pointer all copies use
  // one converter and one pacer.
  auto state = std::make_shared<CaptureState>(*config, audio);
  Sender<AudioItem> lost = audio;
  auto stream = device.build_input_stream(
      *config, [state](std::span<const std::byte> bytes) { state->push_microphone_samples(bytes); },
      [lost](const AudioFailure& failure) {
        // Overruns and other failures are dropped, as they do not mean the device is gone. The
        // error callback runs on the capture thread, so the mark follows the chunks already sent.
        if (failure.kind == AudioFailure::Kind::DeviceNotAvailable ||
            failure.kind == AudioFailure::Kind::StreamInvalidated) {
          lost.send(DeviceLost{});
        }
      });
  if (!stream) return std::unexpected(microphone_error_from_audio(stream.error()));
  // A stream built but not started reads as the system's failure, whatever its kind.
  if (auto played = (*stream)->play(); !played) {
    // Returning here destroys the built stream, which releases the device.
    return std::unexpected(microphone_open_failed(played.error().text()));
  }
  return std::move(*stream);
}

}  // namespace lumivane::core::voice
