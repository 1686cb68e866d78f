#include "core/voice/failure_text.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "protocol/text/utf8.h"

namespace lumivane::core::voice {

namespace {

using core::FailureKind;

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

core::Failure microphone_access_denied() {
  return {FailureKind::refused, "Allow microphone access to use voice mode."};
}

core::Failure microphone_in_use() {
  return {FailureKind::refused, "The microphone is in use by another app."};
}

core::Failure no_microphone() {
  return {FailureKind::unreachable, "No microphone was found."};
}

core::Failure no_usable_format() {
  return {FailureKind::refused, std::string(kNoUsableFormat)};
}

core::Failure microphone_open_failed(std::string_view system_text) {
  return {FailureKind::internal, std::string(kOpenFailedPrefix) + std::string(system_text)};
}

core::Failure voice_service_failure(std::string_view code, std::string_view message) {
  if (contains_ascii_folded(message, "no credentials configured")) {
    return {FailureKind::refused,
            "Voice mode is not set up for this speech service. Add a key for the speech "
            "provider in the Audrix console."};
  }
  static constexpr std::string_view kRejected =
      "The voice service rejected this session. Check the Audrix API key in Settings.";
  static constexpr std::string_view kUnavailable =
      "Speech recognition is unavailable right now. Try again shortly.";
  static constexpr std::string_view kNoConnection = "Could not connect to the voice service.";
  static constexpr std::array<std::tuple<std::string_view, FailureKind, std::string_view>, 9>
      kCodes{{
          {"auth_failed", FailureKind::unauthorised, kRejected},
          {"key_revoked", FailureKind::unauthorised, kRejected},
          {"insufficient_credits", FailureKind::refused, "The voice service is out of credits."},
          {"concurrency_exceeded", FailureKind::rate_limited,
           "Too many voice sessions are open. Close voice mode in other apps that use this key."},
          {"provider_error", FailureKind::refused, kUnavailable},
          {"provider_timeout", FailureKind::timed_out, kUnavailable},
          {"all_providers_failed", FailureKind::refused, kUnavailable},
          {"connection_failed", FailureKind::unreachable, kNoConnection},
          {"timeout", FailureKind::timed_out, kNoConnection},
      }};
  for (const auto& [known, kind, text] : kCodes) {
    if (code == known) return {kind, std::string(text)};
  }
  // The message's own words, cut as every outside text shown is.
  const std::string said = message.empty() ? std::string(kUnexpected)
                                           : std::string(text::truncate_characters(message, 300));
  return {code == kStreamEndedAbnormally ? FailureKind::internal : FailureKind::refused, said};
}

}  // namespace lumivane::core::voice
