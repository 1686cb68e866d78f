/*
 * Opens the microphone on a thread of its own and gives the caller the audio queue with a guard
 * that ends the capture. Audio and a single answer travel from that thread; the stop channel
 * carries no items, and its end is the signal. The caller waits for the answer in short turns so
 * that a stop request can interrupt a slow opening. A thread given up that way is kept until the
 * source goes, since joining it at once would make the caller wait for the device after all.
 */
#include "core/voice/microphone.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "core/runtime/environment.h"
#include "core/voice/alsa_host.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::voice {

namespace {

using Answer = std::expected<void, MicrophoneError>;
// `receive_until` needs a deadline; the loop that uses this one simply waits again if it passes.
constexpr auto kForever = std::chrono::hours(24 * 365);

void microphone_thread(std::function<std::unique_ptr<AudioHost>()> make_host,
                       std::optional<std::string> setting, Receiver<char> stop,
                       Sender<AudioItem> audio, Sender<Answer> answer) {
  // At most 15 bytes fit a Linux thread name.
  pthread_setname_np(pthread_self(), "lumivane-microp");
  // Declared before the device and the stream, so it is destroyed after both.
  std::unique_ptr<AudioHost> host = make_host();
  auto device = choose_input_device(*host, setting);
  if (!device) {
    answer.send(std::unexpected(device.error()));
    return;
  }
  auto stream = build_microphone_stream(**device, audio);
  audio.reset();  // the stream holds its own senders; the queue ends with it
  if (!stream) {
    answer.send(std::unexpected(stream.error()));
    return;
  }
  answer.send(Answer{});
  answer.reset();
  char unused = 0;
  // Only the loss of the stop sender leaves this loop. If the opening was given up before this
  // point, the channel has already ended and the first call returns at once.
  while (stop.receive_until(unused, std::chrono::steady_clock::now() + kForever) !=
         Receiver<char>::Status::ended) {
  }
  stream->reset();  // stops the capture and waits for its thread
}

// `abandoned_` has no lock, so calls to `open_microphone` on one source must not overlap.
class SystemMicrophone final : public MicrophoneSource {
 public:
  explicit SystemMicrophone(std::function<std::unique_ptr<AudioHost>()> make_host)
      : make_host_(std::move(make_host)) {}

  std::expected<MicrophoneCapture, MicrophoneError> open_microphone(std::shared_ptr<Bell> bell,
                                                                    std::stop_token stop) override {
    const auto variable = runtime::environment_variable("LUMIVANE_AUDIO_DEVICE");
    std::optional<std::string_view> text;
    // Text that is not valid UTF-8 counts as no setting, so the default device is opened.
    if (variable && text::is_valid_utf8(*variable)) text = *variable;
    auto setting = device_setting(text);
    auto [audio_sender, audio] = make_channel<AudioItem>(std::move(bell));
    auto [stop_sender, stop_receiver] = make_channel<char>();
    auto [answer_sender, answer] = make_channel<Answer>();
    // Destroyed, and so joined, before `stop_sender`. The error returns can rely on that because
    // the thread is then already on its way out; a thread that holds a stream must be moved
    // elsewhere first, or the join would not end.
    std::jthread thread;
    try {
      // The function takes no `std::stop_token`, so a stop requested through the `jthread` does
      // not reach it; only the stop channel does.
      thread = std::jthread(microphone_thread, make_host_, std::move(setting),
                            std::move(stop_receiver), std::move(audio_sender),
                            std::move(answer_sender));
    } catch (const std::system_error& e) {
      return std::unexpected(microphone_open_failed(e.code().message()));
    }
    for (;;) {
      Answer got;
      // An answer that arrives within the turn wins over a stop request, so a caller may get a
      // capture after asking to stop and must check its own token.
      const auto status = answer.receive_until(
          got, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
      if (status == Receiver<Answer>::Status::item) {
        if (!got) return std::unexpected(got.error());
        return MicrophoneCapture{std::move(audio),
                                 CaptureGuard{std::move(stop_sender), std::move(thread)}};
      }
      if (status == Receiver<Answer>::Status::ended) {
        return std::unexpected(
            MicrophoneError{MicrophoneError::Kind::Other, "The microphone could not be opened."});
      }
      // Abandoned: the thread finishes its build, finds the stop channel without a
      // sender and releases the stream; the source joins it when it goes.
      if (stop.stop_requested()) {
        abandoned_.push_back(std::move(thread));
        return std::unexpected(
            MicrophoneError{MicrophoneError::Kind::Other, "", core::FailureKind::stopped});
      }
    }
  }

 private:
  std::function<std::unique_ptr<AudioHost>()> make_host_;
  // The threads of the opens given up, each ending once it has built and let go.
  std::vector<std::jthread> abandoned_;
};

}  // namespace

std::optional<std::string> device_setting(std::optional<std::string_view> variable) {
  if (!variable) return std::nullopt;
  const std::string_view trimmed = text::trim_white_space(*variable);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<std::unique_ptr<AudioDevice>, MicrophoneError> choose_input_device(
    AudioHost& host, const std::optional<std::string>& setting) {
  if (!setting) {
    auto device = host.default_input_device();
    if (!device) return std::unexpected(MicrophoneError{MicrophoneError::Kind::NoDevice, ""});
    return device;
  }
  auto devices = host.devices();
  // A list that could not be read is reported by its own kind, not as a missing device.
  if (!devices) return std::unexpected(microphone_error_from_audio(devices.error()));
  for (auto& device : *devices) {
    // Both are compared on each device in one pass, so an earlier device with a matching name wins
    // over a later one with a matching identifier.
    if (device->id() == *setting || device->name() == *setting) return std::move(device);
  }
  return std::unexpected(MicrophoneError{MicrophoneError::Kind::NoDevice, ""});
}

std::unique_ptr<MicrophoneSource> make_microphone_source(
    std::function<std::unique_ptr<AudioHost>()> make_host) {
  // Replaced here once, so that the microphone threads can call it without a check.
  if (!make_host) make_host = [] { return make_alsa_host(); };
  return std::make_unique<SystemMicrophone>(std::move(make_host));
}

}  // namespace lumivane::core::voice
