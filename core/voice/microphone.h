#pragma once

// The microphone of a voice session: a thread of its own chooses the device (the
// LUMIVANE_AUDIO_DEVICE setting, else the default), builds and starts the capture
// stream, answers, and keeps the stream until the session lets go of the guard.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/voice/audio_host.h"
#include "core/voice/capture.h"
#include "core/voice/channel.h"
#include "core/voice/failure_text.h"

namespace lumivane::core::voice {

// Keeps one microphone thread's stream running; destroying it stops the capture (the
// thread wakes because the stop channel lost its only sender) and joins the thread.
struct CaptureGuard {
  Sender<char> stop;
  std::jthread thread = {};  // none for a capture that is not a thread's

  CaptureGuard() = default;
  explicit CaptureGuard(Sender<char> stop_in, std::jthread thread_in = {})
      : stop(std::move(stop_in)), thread(std::move(thread_in)) {}
  CaptureGuard(CaptureGuard&&) noexcept = default;
  CaptureGuard& operator=(CaptureGuard&& other) noexcept {
    release();
    stop = std::move(other.stop);
    thread = std::move(other.thread);
    return *this;
  }
  ~CaptureGuard() { release(); }

 private:
  void release() {
    stop.reset();
    if (thread.joinable()) thread.join();
  }
};

struct MicrophoneCapture {
  Receiver<AudioItem> audio;  // ends after the stream is released
  CaptureGuard guard;
};

// The device setting from the text of LUMIVANE_AUDIO_DEVICE: trimmed, none when blank.
std::optional<std::string> device_setting(std::optional<std::string_view> variable);

// The default device without a setting; with one, the first endpoint (of either
// direction) whose identifier, else whose name, equals it byte for byte. No fallback.
std::expected<std::unique_ptr<AudioDevice>, MicrophoneError> choose_input_device(
    AudioHost& host, const std::optional<std::string>& setting);

class MicrophoneSource {
 public:
  virtual ~MicrophoneSource() = default;
  // Opens the microphone; its audio queue rings `bell`. Gives up (an `Other` error of the
  // stopped kind) within 50 ms of a stop request, and then leaves no capture running.
  virtual std::expected<MicrophoneCapture, MicrophoneError> open_microphone(
      std::shared_ptr<Bell> bell, std::stop_token stop) = 0;
};

// The program's source: every open reads the setting anew and starts a new thread that
// uses a host made by `make_host` (ALSA when not given). A capture's guard joins its
// thread; the source joins the threads of the opens it gave up when it goes.
std::unique_ptr<MicrophoneSource> make_microphone_source(
    std::function<std::unique_ptr<AudioHost>()> make_host = {});

}  // namespace lumivane::core::voice
