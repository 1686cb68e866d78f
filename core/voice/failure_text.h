#pragma once

// The sentences a voice session ends with when the microphone cannot be opened or the
// speech service reports an error it cannot recover from, and the failure kind of each.

#include <string>
#include <string_view>

#include "core/failure/failure.h"

namespace lumivane::core::voice {

// Why the microphone could not be opened.
struct MicrophoneError {
  enum class Kind : unsigned char { AccessDenied, NoDevice, InUse, Other };
  Kind kind = Kind::Other;
  std::string message;  // for `Other`; may be empty
  // For `Other`, what the session's end is of: the system's own failure (internal), a
  // device that offers no format of ours (refused), or an opening given up (stopped).
  core::FailureKind other_kind = core::FailureKind::internal;

  // The failure a session ends with: refused for a microphone denied or held by another
  // program, unreachable when there is none, `other_kind` for any other; the sentence is
  // `microphone_error_text`'s (none for a stopped opening).
  core::Failure failure() const;

  friend bool operator==(const MicrophoneError&, const MicrophoneError&) = default;
};

inline constexpr std::string_view kNoUsableFormat =
    "The microphone offers no audio format Lumivane can use.";
inline constexpr std::string_view kOpenFailedPrefix = "The microphone could not be opened: ";

// A device that offers no format of ours (refused), and the system's failure to open it
// (internal, its text after the prefix).
MicrophoneError no_usable_format();
MicrophoneError microphone_open_failed(std::string_view system_text);

std::string microphone_error_text(const MicrophoneError& error);

// The code of the error that ends a stream whose own work failed (an exception escaped its
// thread); its message is the sentence to show.
inline constexpr std::string_view kStreamEndedAbnormally = "ended_abnormally";

// The sentence for a service error of `code` (compared exactly) and `message`.
std::string voice_error_text(std::string_view code, std::string_view message);

// The failure for a service error: `voice_error_text`'s sentence, unauthorised for a
// refused session, rate limited for too many sessions, timed out and unreachable for a
// service or connection that did not answer, internal for the stream's own fault, refused
// for any other.
core::Failure voice_service_failure(std::string_view code, std::string_view message);

}  // namespace lumivane::core::voice
