#include "core/voice/failure_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "protocol/text/utf8.h"

namespace lumivane::core::voice {

namespace {

constexpr std::string_view kUnexpected = "Voice mode stopped unexpectedly.";

// The phrase is ASCII, so an ASCII fold finds it whatever else the message holds.
bool contains_ascii_folded(std::string_view text, std::string_view lower_phrase) {
  const auto it = std::search(text.begin(), text.end(), lower_phrase.begin(), lower_phrase.end(),
                              [](char a, char b) {
                                if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
                                return a == b;
                              });
  return it != text.end();
}

}  // namespace

std::string microphone_error_text(const MicrophoneError& error) {
  switch (error.kind) {
    case MicrophoneError::Kind::AccessDenied:
      return "Allow microphone access to use voice mode.";
    case MicrophoneError::Kind::NoDevice:
      return "No microphone was found.";
    case MicrophoneError::Kind::InUse:
      return "The microphone is in use by another app.";
    case MicrophoneError::Kind::Other:
      break;
  }
  return error.message.empty() ? std::string(kUnexpected) : error.message;
}

std::string voice_error_text(std::string_view code, std::string_view message) {
  if (contains_ascii_folded(message, "no credentials configured")) {
    return "Voice mode is not set up for this speech service. Add a key for the speech "
           "provider in the Audrix console.";
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kCodes{{
      {"auth_failed",
       "The voice service rejected this session. Check the Audrix API key in Settings."},
      {"key_revoked",
       "The voice service rejected this session. Check the Audrix API key in Settings."},
      {"insufficient_credits", "The voice service is out of credits."},
      {"concurrency_exceeded",
       "Too many voice sessions are open. Close voice mode in other apps that use this key."},
      {"provider_error", "Speech recognition is unavailable right now. Try again shortly."},
      {"provider_timeout", "Speech recognition is unavailable right now. Try again shortly."},
      {"all_providers_failed", "Speech recognition is unavailable right now. Try again shortly."},
      {"connection_failed", "Could not connect to the voice service."},
      {"timeout", "Could not connect to the voice service."},
  }};
  for (const auto& [known, text] : kCodes) {
    if (code == known) return std::string(text);
  }
  // The service's own words, cut as every outside text shown is.
  return message.empty() ? std::string(kUnexpected)
                         : std::string(text::truncate_characters(message, 300));
}

}  // namespace lumivane::core::voice
