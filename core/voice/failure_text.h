#pragma once

// The sentences a voice session ends with when the microphone cannot be opened or the
// speech service reports an error it cannot recover from.

#include <string>
#include <string_view>

namespace lumivane::core::voice {

// Why the microphone could not be opened.
struct MicrophoneError {
  enum class Kind : unsigned char { AccessDenied, NoDevice, InUse, Other };
  Kind kind = Kind::Other;
  std::string message;  // for `Other`; may be empty

  friend bool operator==(const MicrophoneError&, const MicrophoneError&) = default;
};

inline constexpr std::string_view kNoUsableFormat =
    "The microphone offers no audio format Lumivane can use.";
inline constexpr std::string_view kOpenFailedPrefix = "The microphone could not be opened: ";

std::string microphone_error_text(const MicrophoneError& error);

// The sentence for a service error of `code` (compared exactly) and `message`.
std::string voice_error_text(std::string_view code, std::string_view message);

}  // namespace lumivane::core::voice
