#include "core/assistant/dictation_checks.h"

#include "protocol/text/regex.h"

namespace lumivane::core::assistant {

namespace {

#define S LUMIVANE_RE_S
#define B LUMIVANE_RE_B
#define W LUMIVANE_RE_WORD_CHAR
// Where a clause of the words starts: their start, or after a stop or a dash. A hyphen
// is not one: it joins words inside findings ("4-mm", "U-shaped").
#define CLAUSE_START "(?:^|[,.;:!?\u2014\u2013]" S "*)"
// The rest of a clause, up to the end of the words.
#define CLAUSE_REST "[^,.;:!?\u2014\u2013]*$"
#define APOSTROPHE "['\u2019]"

// A clause that asks: an auxiliary, perhaps after a question word, then its subject
// ("did you", "should I", "why would we", "is there"); or "why not", "how about".
const text::Regex& question() {
  static const text::Regex pattern = text::Regex::fixed(
      "(?i)" CLAUSE_START "(?:(?:(?:why|what|when|where|how|which|who|whether)" S
      "+)?(?:(?:did|do|does|have|has|had|should|shall|can|could|would|will|may|might|must|is|are|"
      "was|were|am)(?:n" APOSTROPHE "t)?|won" APOSTROPHE "t|cannot)" S
      "+(?:i|you|we|they|he|she|it|this|that|there)" B "|(?:why" S "+not|how" S "+about)" B
      ")" CLAUSE_REST);
  return pattern;
}

// A request at the end: "can you", "could you please", "go ahead".
const text::Regex& trailing_request() {
  static const text::Regex pattern =
      text::Regex::fixed("(?i)(?:^|[" S ",.;:\u2014\u2013-]+)(?:(?:can|could|would|will)" S
                         "+you(?:" S "+please)?|go" S "+ahead)[" S ",]*$");
  return pattern;
}

// The assistant spoken to: no finding says "you".
const text::Regex& assistant_addressed() {
  static const text::Regex pattern = text::Regex::fixed("(?i)" B "(?:you|your|yours|yourself)" B);
  return pattern;
}

// A clause that declines or puts off: "don't", "do not", "never mind".
const text::Regex& declining() {
  static const text::Regex pattern = text::Regex::fixed(
      "(?i)" CLAUSE_START "(?:don" APOSTROPHE "?t|do" S "+not|never" S "+mind)" B CLAUSE_REST);
  return pattern;
}

// A clause that is the speaker about to act: "I'll", "we should", "let's".
const text::Regex& speaker_acting() {
  static const text::Regex pattern = text::Regex::fixed(
      "(?i)" CLAUSE_START "(?:i|we|let" APOSTROPHE "s|let" S "+(?:me|us))(?:" APOSTROPHE
      "(?:ll|d|m|ve))?(?:" S
      "+(?:will|would|should|shall|can|could|must|might|may|also|just|now|then|already|need|"
      "want|am|have|had))*" S "*$");
  return pattern;
}

// The command hangs on the words: an infinitive ("no need to", "remember to") or a
// negation ("not", "never", "cannot", "don't", "why not").
const text::Regex& command_governed() {
  static const text::Regex pattern = text::Regex::fixed("(?i)" B "(?:to|not|no|never|cannot|dont|" W
                                                        "+n" APOSTROPHE "t)[" S ".,!]*$");
  return pattern;
}

#undef S
#undef B
#undef W
#undef CLAUSE_START
#undef CLAUSE_REST
#undef APOSTROPHE

}  // namespace

std::string without_trailing_request(std::string_view words) {
  return trailing_request().replace_first(words, "");
}

bool is_not_a_finding(std::string_view words) {
  return question().is_match(words) || assistant_addressed().is_match(words) ||
         declining().is_match(words) || speaker_acting().is_match(words) ||
         command_governed().is_match(words);
}

}  // namespace lumivane::core::assistant
