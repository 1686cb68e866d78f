/*
 * Lists ALSA's PCM endpoints, probes what they can capture and runs each capture on a thread of
 * its own. The host makes device objects that hold only names; each probe or build opens the PCM
 * afresh, and a built stream takes over the handle it was configured on. play() prepares the
 * handle and starts the thread, which passes what it reads to the data callback until the
 * destructor stops it or the device is lost. ALSA's negative codes become AudioFailure values,
 * either returned or handed to the error callback.
 */
#include "core/voice/alsa_host.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <thread>

namespace lumivane::core::voice {

namespace {

struct FormatRow {
  SampleFormat format;
  snd_pcm_format_t alsa;
};
// The accepted formats in their order of preference; the others are not offered.
constexpr std::array<FormatRow, 7> kFormats{{
    {SampleFormat::F32, SND_PCM_FORMAT_FLOAT_LE},
    {SampleFormat::I16, SND_PCM_FORMAT_S16_LE},
    {SampleFormat::I32, SND_PCM_FORMAT_S32_LE},
    {SampleFormat::U16, SND_PCM_FORMAT_U16_LE},
    {SampleFormat::F64, SND_PCM_FORMAT_FLOAT64_LE},
    {SampleFormat::I8, SND_PCM_FORMAT_S8},
    {SampleFormat::U8, SND_PCM_FORMAT_U8},
}};
// Limits the listing to 8 x 7 = 56 entries, even for a PCM that reports a huge channel maximum. A
// device whose minimum is above 8 gets an empty list.
constexpr unsigned kMaxChannels = 8;
// The most frames one read takes, 21.3 ms at 48 kHz. The hardware parameters set below leave the
// period and buffer sizes to ALSA.
constexpr snd_pcm_uframes_t kPeriodFrames = 1024;

// ALSA reports every failed open on standard error too; the failure reaches the user as
// a sentence of its own, so the library's lines are dropped.
void silence_library(const char*, int, const char*, int, const char*, ...) {}
// The handler is global to the library, so one installation covers every later open and listing.
void quiet_alsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&silence_library); });
}

// Takes the code with either sign and negates it again for the message, since ALSA's own form is
// negative: -EBUSY and EBUSY both give DeviceBusy.
AudioFailure failure_from_errno(int code) {
  const int e = code < 0 ? -code : code;
  AudioFailure failure;
  failure.message = snd_strerror(-e);
  switch (e) {
    case EBUSY:
      failure.kind = AudioFailure::Kind::DeviceBusy;
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      failure.kind = AudioFailure::Kind::DeviceNotAvailable;
      break;
    case EACCES:
    case EPERM:
      failure.kind = AudioFailure::Kind::PermissionDenied;
      break;
    case EINVAL:
      failure.kind = AudioFailure::Kind::ConfigNotSupported;
      break;
    case EBADFD:
      failure.kind = AudioFailure::Kind::StreamInvalidated;
      break;
    default:
      failure.kind = AudioFailure::Kind::Other;
  }
  return failure;
}

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

std::expected<Pcm, AudioFailure> open_capture(const std::string& name) {
  quiet_alsa();
  snd_pcm_t* pcm = nullptr;
  // Non-blocking mode makes an open of a busy device fail at once instead of waiting for it. It
  // also stays on for the reads, which is why the capture loop meets -EAGAIN.
  const int rc = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (rc < 0) return std::unexpected(failure_from_errno(rc));
  return Pcm(pcm);
}

snd_pcm_format_t alsa_format(SampleFormat format) {
  for (const auto& row : kFormats) {
    if (row.format == format) return row.alsa;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

class AlsaStream final : public AudioStream {
 public:
  AlsaStream(Pcm pcm, StreamConfig config, DataCallback data, ErrorCallback error)
      : pcm_(std::move(pcm)), config_(config), data_(std::move(data)), error_(std::move(error)) {}
  // The join must come before the drop, as the thread may be reading or waiting on the same
  // handle; pcm_ closes it only after this body. The wait lasts as long as a running callback or a
  // 50 ms poll. A stream that was never played has no thread to join. The destructor must not run
  // on the capture thread, which cannot join itself.
  ~AlsaStream() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_.get());
  }

  // May succeed only once per stream: assigning to a thread_ that is still joinable ends the
  // program. Preparing here, before the thread exists, lets a failure go back to the caller.
  std::expected<void, AudioFailure> play() override {
    const int rc = snd_pcm_prepare(pcm_.get());
    if (rc < 0) return std::unexpected(failure_from_errno(rc));
    thread_ = std::thread([this] { capture(); });
    return {};
  }

 private:
  // Non-blocking reads, each wait at most 50 ms, so that a stop is seen promptly and no
  // other thread ever touches the handle while this one reads.
  void capture() {
    // Stereo F32 takes 4 x 2 = 8 bytes a frame, so the buffer is 8,192 bytes.
    const std::size_t frame_bytes =
        sample_bytes(config_.format) * std::max<unsigned>(config_.channels, 1);
    std::vector<std::byte> buffer(kPeriodFrames * frame_bytes);
    snd_pcm_start(pcm_.get());
    while (!stop_.load()) {
      const snd_pcm_sframes_t got = snd_pcm_readi(pcm_.get(), buffer.data(), kPeriodFrames);
      if (got > 0) {
        // The count is in frames, and the span covers only those just read. The next read
        // overwrites the buffer, so the callback must take what it needs before it returns.
        data_(
            std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(got) * frame_bytes));
        continue;
      }
      if (got == -EAGAIN || got == 0) {
        snd_pcm_wait(pcm_.get(), 50);
        continue;
      }
      // After either code the PCM refuses reads until it is prepared again. The samples missed in
      // between are not replaced, so the stream continues with a gap.
      if (got == -EPIPE || got == -ESTRPIPE) {
        // An overrun: the capture goes on from here.
        error_(AudioFailure{AudioFailure::Kind::BufferXrun, "overrun"});
        snd_pcm_prepare(pcm_.get());
        snd_pcm_start(pcm_.get());
        continue;
      }
      // Any other failure is reported and the read tried again after a wait, so the error callback
      // must bear repeated calls for a failure that lasts.
      const AudioFailure failure = failure_from_errno(static_cast<int>(got));
      error_(failure);
      if (failure.kind == AudioFailure::Kind::DeviceNotAvailable ||
          failure.kind == AudioFailure::Kind::StreamInvalidated) {
        return;  // the device is gone; the session ends on the mark
      }
      snd_pcm_wait(pcm_.get(), 50);
    }
  }

  Pcm pcm_;
  StreamConfig config_;
  DataCallback data_;
  ErrorCallback error_;
  // Set by the destroying thread and read by the capture thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Holds no open handle, so a device object does not keep its endpoint busy. In return another
// program can take the endpoint between a probe and a build, and the build then fails on its own.
class AlsaDevice final : public AudioDevice {
 public:
  AlsaDevice(std::string id, std::optional<std::string> name, bool capture)
      : id_(std::move(id)), name_(std::move(name)), capture_(capture) {}

  std::optional<std::string> id() const override { return id_; }
  std::optional<std::string> name() const override { return name_; }
  bool is_capture() const override { return capture_; }

  std::expected<std::vector<SupportedConfig>, AudioFailure> supported_input_configs() override {
    auto pcm = open_capture(id_);
    if (!pcm) return std::unexpected(pcm.error());
    snd_pcm_hw_params_t* params = nullptr;
    // The structure lies on this function's stack: it needs no free and must not outlive the call.
    snd_pcm_hw_params_alloca(&params);
    if (const int rc = snd_pcm_hw_params_any(pcm->get(), params); rc < 0) {
      return std::unexpected(failure_from_errno(rc));
    }
    unsigned min_rate = 0, max_rate = 0, min_channels = 0, max_channels = 0;
    int dir = 0;
    snd_pcm_hw_params_get_rate_min(params, &min_rate, &dir);
    snd_pcm_hw_params_get_rate_max(params, &max_rate, &dir);
    snd_pcm_hw_params_get_channels_min(params, &min_channels);
    snd_pcm_hw_params_get_channels_max(params, &max_channels);
    std::vector<SupportedConfig> configs;
    // Channels run outside and formats inside, so one to two channels with F32 and I16 give 1/F32,
    // 1/I16, 2/F32, 2/I16. default_input_config relies on this order when it takes the front
    // entry.
    for (unsigned channels = std::max(min_channels, 1u);
         channels <= std::min(max_channels, kMaxChannels); ++channels) {
      for (const auto& row : kFormats) {
        // Tests the format alone, not together with a channel count or rate, so a build may still
        // refuse a listed combination.
        if (snd_pcm_hw_params_test_format(pcm->get(), params, row.alsa) != 0) continue;
        configs.push_back({min_rate, max_rate, static_cast<std::uint16_t>(channels), row.format});
      }
    }
    return configs;
  }

  // The rate nearest 48 kHz, the fewest channels and the first format offered.
  std::expected<StreamConfig, AudioFailure> default_input_config() override {
    if (!capture_)
      return std::unexpected(AudioFailure{AudioFailure::Kind::OperationNotSupported, ""});
    auto configs = supported_input_configs();
    if (!configs) return std::unexpected(configs.error());
    if (configs->empty()) {
      return std::unexpected(AudioFailure{AudioFailure::Kind::ConfigNotSupported, ""});
    }
    const SupportedConfig& first = configs->front();
    // A range of 8,000 to 44,100 gives 44,100, and one of 96,000 to 192,000 gives 96,000.
    return StreamConfig{std::clamp(48'000u, first.min_rate, first.max_rate), first.channels,
                        first.format};
  }

  std::expected<std::unique_ptr<AudioStream>, AudioFailure> build_input_stream(
      const StreamConfig& config, DataCallback data, ErrorCallback error) override {
    auto pcm = open_capture(id_);
    if (!pcm) return std::unexpected(pcm.error());
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    // Each step narrows the configurations left by the one before and runs only while none has
    // failed, so the code reported is that of the first refusal.
    int rc = snd_pcm_hw_params_any(pcm->get(), params);
    if (rc >= 0)
      rc = snd_pcm_hw_params_set_access(pcm->get(), params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (rc >= 0) rc = snd_pcm_hw_params_set_format(pcm->get(), params, alsa_format(config.format));
    if (rc >= 0) rc = snd_pcm_hw_params_set_channels(pcm->get(), params, config.channels);
    // The last argument 0 asks for exactly this rate; a device that cannot run at it fails here
    // instead of capturing at a neighbouring one.
    if (rc >= 0) rc = snd_pcm_hw_params_set_rate(pcm->get(), params, config.rate, 0);
    if (rc >= 0) rc = snd_pcm_hw_params(pcm->get(), params);
    if (rc < 0) return std::unexpected(failure_from_errno(rc));
    return std::make_unique<AlsaStream>(std::move(*pcm), config, std::move(data), std::move(error));
  }

 private:
  std::string id_;
  std::optional<std::string> name_;
  bool capture_;
};

class AlsaHost final : public AudioHost {
 public:
  std::unique_ptr<AudioDevice> default_input_device() override {
    // Nothing is opened here, so the result is never null; a missing device shows only when it is
    // probed or built.
    return std::make_unique<AlsaDevice>("default", std::nullopt, true);
  }

  std::expected<std::vector<std::unique_ptr<AudioDevice>>, AudioFailure> devices() override {
    quiet_alsa();
    void** hints = nullptr;
    if (const int rc = snd_device_name_hint(-1, "pcm", &hints); rc < 0) {
      return std::unexpected(failure_from_errno(rc));
    }
    std::vector<std::unique_ptr<AudioDevice>> devices;
    // The hint array ends with a null entry. Each text taken from a hint is allocated for the
    // caller or null, so all three are freed on every turn, after the device has copied what it
    // keeps.
    for (void** hint = hints; *hint != nullptr; ++hint) {
      char* name = snd_device_name_get_hint(*hint, "NAME");
      char* desc = snd_device_name_get_hint(*hint, "DESC");
      char* ioid = snd_device_name_get_hint(*hint, "IOID");
      if (name != nullptr) {
        // No IOID means both directions.
        const bool capture = ioid == nullptr || std::string_view(ioid) == "Input";
        devices.push_back(std::make_unique<AlsaDevice>(
            name, desc ? std::optional<std::string>(desc) : std::nullopt, capture));
      }
      std::free(name);
      std::free(desc);
      std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return devices;
  }
};

}  // namespace

std::unique_ptr<AudioHost> make_alsa_host() {
  return std::make_unique<AlsaHost>();
}

}  // namespace lumivane::core::voice
