#pragma once

// The audio system as voice mode sees it: the input devices, what they can capture, and
// a running capture stream. The program's host is ALSA (alsa_host.h); tests use it over
// file-backed devices, or a host of their own with scripted devices.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumivane::core::voice {

// A failure of the audio system, by what it means; `message` is the system's own text.
struct AudioFailure {
  enum class Kind : unsigned char {
    DeviceBusy,
    DeviceNotAvailable,
    HostUnavailable,
    PermissionDenied,
    ConfigNotSupported,
    OperationNotSupported,
    StreamInvalidated,
    BufferXrun,
    Other,
  };
  Kind kind = Kind::Other;
  std::string message;

  // The message, else a description of the kind.
  std::string text() const;
};

enum class SampleFormat : unsigned char {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
};

// The bytes one sample of `format` takes.
std::size_t sample_bytes(SampleFormat format);

// One entry of the configurations a device can capture in.
struct SupportedConfig {
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  friend bool operator==(const SupportedConfig&, const SupportedConfig&) = default;
};

// What a stream is built with.
struct StreamConfig {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// Called on the stream's own capture thread with each buffer of interleaved samples in
// the stream's format.
using DataCallback = std::function<void(std::span<const std::byte>)>;
// Called on the same thread with each failure of the running stream.
using ErrorCallback = std::function<void(const AudioFailure&)>;

// A built capture stream. Destroying it stops the capture and returns only once its
// thread has ended, so that no callback runs afterwards.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual std::expected<void, AudioFailure> play() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // The identifier the system gives the endpoint, and the name it shows to users.
  virtual std::optional<std::string> id() const = 0;
  virtual std::optional<std::string> name() const = 0;
  virtual bool is_capture() const = 0;
  virtual std::expected<std::vector<SupportedConfig>, AudioFailure> supported_input_configs() = 0;
  virtual std::expected<StreamConfig, AudioFailure> default_input_config() = 0;
  virtual std::expected<std::unique_ptr<AudioStream>, AudioFailure> build_input_stream(
      const StreamConfig& config, DataCallback data, ErrorCallback error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The system's default capture device, or null when there is none.
  virtual std::unique_ptr<AudioDevice> default_input_device() = 0;
  // Every endpoint of both directions, in the system's order.
  virtual std::expected<std::vector<std::unique_ptr<AudioDevice>>, AudioFailure> devices() = 0;
};

}  // namespace lumivane::core::voice
