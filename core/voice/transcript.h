#pragma once

// The state machine between the speech service's transcript pieces and what the page
// sees: the running line (interim text), finished utterances, listening or hearing, and
// when an idle session falls asleep. No input or output; all times are milliseconds
// since the listening start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/events/app_status.h"

namespace lumivane::core::voice {

namespace transcript_event {
struct Phase {
  events::VoicePhase phase;
  friend bool operator==(const Phase&, const Phase&) = default;
};
struct Interim {
  std::string text;
  friend bool operator==(const Interim&, const Interim&) = default;
};
struct Utterance {
  std::string text;
  friend bool operator==(const Utterance&, const Utterance&) = default;
};
// Not for the page: the session ends as asleep.
struct Sleep {
  friend bool operator==(const Sleep&, const Sleep&) = default;
};
}  // namespace transcript_event

using TranscriptEvent = std::variant<transcript_event::Phase, transcript_event::Interim,
                                     transcript_event::Utterance, transcript_event::Sleep>;
using TranscriptEvents = std::vector<TranscriptEvent>;

inline constexpr std::uint64_t kUtterancePauseMs = 2'000;
inline constexpr std::uint64_t kIdleCheckMs = 5'000;
inline constexpr std::uint64_t kIdleLimitMs = 90'000;

struct TranscriptState {
  std::optional<std::uint64_t> deadline;  // when the pending utterance is flushed
  std::string committed;                  // the final pieces of this utterance
  std::string last_interim;
  std::uint64_t last_activity = 0;
  std::uint64_t next_tick = kIdleCheckMs;
  events::VoicePhase phase = events::VoicePhase::listening;

  // When the session's timer should next fire.
  std::uint64_t timer_target() const {
    return deadline && *deadline < next_tick ? *deadline : next_tick;
  }
};

TranscriptEvents on_transcript(TranscriptState& state, std::string_view text, bool is_final,
                               std::uint64_t now);
TranscriptEvents flush_utterance(TranscriptState& state);
TranscriptEvents on_voice_tick(TranscriptState& state, std::uint64_t now, bool busy);
void emit_interim_if_changed(TranscriptState& state, std::string text, TranscriptEvents& events);

}  // namespace lumivane::core::voice
