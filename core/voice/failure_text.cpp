/*
 * Turns a microphone that could not be opened, or an error from the speech service, into a
 * sentence to show and a failure kind. On both sides one function picks the sentence and another
 * picks the kind and calls the first, so a failure carries the same words as the plain text. A
 * service error is judged by a phrase in its message first, then by its code in a table, and only
 * then by the message's own words. The sentence and kind functions must keep that order in step.
 */
#include "core/voice/failure_text.h"

#include <algorithm>
#include <array>

#include "protocol/text/utf8.h"

namespace lumivane::core::voice {

namespace {

using core::FailureKind;

constexpr std::string_view kUnexpected = "Voice mode stopped unexpectedly.";

// The phrase is ASCII, so an ASCII fold finds it whatever else the message holds.
bool contains_ascii_folded(std::string_view text, std::string_view lower_phrase) {
  // Only the text is folded, so the phrase must be given in lower case: "No Credentials
  // Configured" is found by "no credentials configured", but a capital in the phrase would match
  // nothing.
  const auto it = std::search(text.begin(), text.end(), lower_phrase.begin(), lower_phrase.end(),
                              [](char a, char b) {
                                if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
                                return a == b;
                              });
  return it != text.end();
}

constexpr std::string_view kNoCredentials =
    "Voice mode is not set up for this speech service. Add a key for the speech provider in "
    "the Audrix console.";
constexpr std::string_view kRejected =
    "The voice service rejected this session. Check the Audrix API key in Settings.";
constexpr std::string_view kUnavailable =
    "Speech recognition is unavailable right now. Try again shortly.";
constexpr std::string_view kNoConnection = "Could not connect to the voice service.";

struct ServiceCode {
  std::string_view code;
  FailureKind kind;
  std::string_view text;
};
// Rows may share a sentence and still differ in kind, as `provider_error` and `provider_timeout`
// do. The size must equal the number of rows: a larger one would leave rows with an empty code,
// which an empty `code` would match.
constexpr std::array<ServiceCode, 9> kCodes{{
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

// Null for a code without a row; otherwise a pointer into the constant table, valid for the whole
// run.
const ServiceCode* known_code(std::string_view code) {
  const auto it =
      std::find_if(kCodes.begin(), kCodes.end(), [code](const auto& c) { return c.code == code; });
  return it == kCodes.end() ? nullptr : &*it;
}

}  // namespace

core::Failure MicrophoneError::failure() const {
  switch (kind) {
    case Kind::AccessDenied:
    case Kind::InUse:
      return {FailureKind::refused, microphone_error_text(*this)};
    case Kind::NoDevice:
      return {FailureKind::unreachable, microphone_error_text(*this)};
    case Kind::Other:
      break;
  }
  // Returns before a sentence is made: a stopped opening has an empty message, which would
  // otherwise read as an unexpected stop.
  if (other_kind == FailureKind::stopped) return core::Failure::stopped();
  return {other_kind, microphone_error_text(*this)};
}

MicrophoneError no_usable_format() {
  return {MicrophoneError::Kind::Other, std::string(kNoUsableFormat), FailureKind::refused};
}

MicrophoneError microphone_open_failed(std::string_view system_text) {
  // `other_kind` is left out and so keeps its default, internal.
  return {MicrophoneError::Kind::Other, std::string(kOpenFailedPrefix) + std::string(system_text)};
}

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
  // Comes before the code, so `provider_error` with this phrase asks for a key instead of saying
  // to try again shortly.
  if (contains_ascii_folded(message, "no credentials configured")) {
    return std::string(kNoCredentials);
  }
  if (const ServiceCode* known = known_code(code)) return std::string(known->text);
  // The message's own words, cut as every outside text shown is.
  return message.empty() ? std::string(kUnexpected)
                         : std::string(text::truncate_characters(message, 300));
}

core::Failure voice_service_failure(std::string_view code, std::string_view message) {
  // The kind for a code without a row: `ended_abnormally` stays internal, and any other unknown
  // code is refused.
  FailureKind kind = code == kStreamEndedAbnormally ? FailureKind::internal : FailureKind::refused;
  if (contains_ascii_folded(message, "no credentials configured")) {
    kind = FailureKind::refused;
  } else if (const ServiceCode* known = known_code(code)) {
    kind = known->kind;
  }
  return {kind, voice_error_text(code, message)};
}

}  // namespace lumivane::core::voice
