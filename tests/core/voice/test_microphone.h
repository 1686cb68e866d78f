#pragma once

// A microphone whose audio the test sends itself, and which tells whether the session
// still holds its capture.

#include "core/voice/microphone.h"

namespace lumivane::core::voice {

class TestMicrophone final : public MicrophoneSource {
 public:
  std::expected<MicrophoneCapture, MicrophoneError> open_microphone(std::shared_ptr<Bell> bell,
                                                                    std::stop_token) override {
    auto [audio_in, audio_out] = make_channel<AudioItem>(std::move(bell));
    auto [guard_in, guard_out] = make_channel<char>();
    audio = std::move(audio_in);
    guard = std::move(guard_out);
    return MicrophoneCapture{std::move(audio_out), CaptureGuard{std::move(guard_in)}};
  }
  // Whether the session has let go of the capture.
  bool released() {
    char unused;
    return guard.try_receive(unused) == Receiver<char>::Status::ended;
  }

  Sender<AudioItem> audio;
  Receiver<char> guard;
};

}  // namespace lumivane::core::voice
