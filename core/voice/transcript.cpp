/*
 * Turns transcript pieces and clock ticks into events for interim text, phase, finished utterances
 * and sleep. Final pieces gather in the state's committed text until a pause with no new piece
 * flushes them as one utterance. The caller passes the time in and must call on_voice_tick
 * regularly, since nothing here runs by itself.
 */
#include "core/voice/transcript.h"

#include "protocol/text/white_space.h"

namespace lumivane::core::voice {

using events::VoicePhase;

void emit_interim_if_changed(TranscriptState& state, std::string text, TranscriptEvents& events) {
  if (text == state.last_interim) return;
  state.last_interim = text;
  events.emplace_back(transcript_event::Interim{std::move(text)});
}

// An interim piece is shown behind the committed text but not stored: with "show the" committed,
// "axial" displays "show the axial", and the next piece replaces it.
TranscriptEvents on_transcript(TranscriptState& state, std::string_view text, bool is_final,
                               std::uint64_t now) {
  TranscriptEvents events;
  const std::string_view piece = lumivane::text::trim_white_space(text);
  std::string interim;
  if (is_final) {
    if (!piece.empty()) {
      if (!state.committed.empty()) state.committed += ' ';
      state.committed += piece;
    }
    interim = state.committed;
  } else if (piece.empty()) {
    interim = state.committed;
  } else if (!state.committed.empty()) {
    interim = state.committed + " " + std::string(piece);
  } else {
    interim = std::string(piece);
  }
  emit_interim_if_changed(state, std::move(interim), events);
  // Once something is committed, even an empty piece restarts the pause.
  if (!piece.empty() || !state.committed.empty()) {
    if (state.phase != VoicePhase::hearing) {
      state.phase = VoicePhase::hearing;
      events.emplace_back(transcript_event::Phase{VoicePhase::hearing});
    }
    state.last_activity = now;
    state.deadline = now + kUtterancePauseMs;
  }
  return events;
}

// Only committed text becomes the utterance; an interim piece never made final is dropped.
TranscriptEvents flush_utterance(TranscriptState& state) {
  TranscriptEvents events;
  state.deadline.reset();
  std::string utterance(lumivane::text::trim_white_space(state.committed));
  state.committed.clear();
  emit_interim_if_changed(state, std::string(), events);
  if (state.phase != VoicePhase::listening) {
    state.phase = VoicePhase::listening;
    events.emplace_back(transcript_event::Phase{VoicePhase::listening});
  }
  if (!utterance.empty()) events.emplace_back(transcript_event::Utterance{std::move(utterance)});
  return events;
}

// Flushing comes first, so the idle check sees the emptied text. Time must not run backwards, as
// the idle difference is unsigned.
TranscriptEvents on_voice_tick(TranscriptState& state, std::uint64_t now, bool busy) {
  TranscriptEvents events;
  if (state.deadline && now >= *state.deadline) events = flush_utterance(state);
  if (now < state.next_tick) return events;
  // Steps past missed checks, so a late tick causes one check, not several.
  const auto advance = [&] {
    do {
      state.next_tick += kIdleCheckMs;
    } while (state.next_tick <= now);
  };
  if (busy || !state.committed.empty()) {
    state.last_activity = now;
    advance();
  } else if (now - state.last_activity <= kIdleLimitMs) {
    advance();
  } else {
    state.next_tick += kIdleCheckMs;
    events.emplace_back(transcript_event::Sleep{});
  }
  return events;
}

}  // namespace lumivane::core::voice
