#pragma once

// The failures a voice session ends with when the microphone cannot be opened or the
// speech service reports an error it cannot recover from, each with its kind and sentence.

#include <string>
#include <string_view>

#include "core/failure/failure.h"

namespace lumivane::core::voice {

inline constexpr std::string_view kNoUsableFormat =
    "The microphone offers no audio format Lumivane can use.";
inline constexpr std::string_view kOpenFailedPrefix = "The microphone could not be opened: ";

// The microphone refused by the system's permissions, or held by another program: refused.
core::Failure microphone_access_denied();
core::Failure microphone_in_use();
// No device there to open: unreachable.
core::Failure no_microphone();
// A device that offers no format of ours: refused.
core::Failure no_usable_format();
// The system failed to open it: internal, the system's text after the prefix.
core::Failure microphone_open_failed(std::string_view system_text);

// The code of the error that ends a stream whose own work failed (an exception escaped its
// thread); its message is the sentence to show.
inline constexpr std::string_view kStreamEndedAbnormally = "ended_abnormally";

// The failure for a service error of `code` (compared exactly) and `message`: unauthorised
// for a refused session, rate limited for too many sessions, timed out and unreachable for
// a service or connection that did not answer, internal for the stream's own fault,
// refused for any other.
core::Failure voice_service_failure(std::string_view code, std::string_view message);

}  // namespace lumivane::core::voice
