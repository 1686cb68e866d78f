// The word classes of the dictation grammar (dictation_checks.h), each with why it is one.

#include "core/assistant/dictation_checks.h"

#include "protocol/text/regex.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::assistant {

namespace {

#define S LUMIVANE_RE_S
#define B LUMIVANE_RE_B
#define W LUMIVANE_RE_WORD_CHAR
#define APOSTROPHE "['\u2019]"
// A stop between clauses. A hyphen is not one: it joins words inside findings ("4-mm",
// "well-defined", "so-called").
#define STOPS ",.;:!?\u2014\u2013"
// A verb or auxiliary that, put first, asks ("is the liver", "could you", "did it").
#define AUXILIARY                                                                           \
  "(?:(?:is|are|was|were|am|has|have|had|can|could|will|would|shall|should|may|might|must|" \
  "do|does|did)(?:n" APOSTROPHE "t)?|won" APOSTROPHE "t|can" APOSTROPHE "t|cannot)"
// What an asking auxiliary is followed by: its subject.
#define SUBJECT                                                                            \
  "(?:i|you|we|they|he|she|it|this|that|these|those|there|the|a|an|any|my|your|our|their|" \
  "his|her|its|anything|something|everything|anyone|someone|everyone|anybody|somebody)" B
#define PRONOUN "(?:i|you|we|they|he|she|it|this|that|these|those|there)" B
// A verb of the request: "don't add", "don't bother".
#define REQUEST_VERB \
  "(?:add|put|include|record|note|write|save|log|mention|append|bother|worry|forget|do)" B

// Hesitations, sounds that are never words, in every written form: "um", "uhh", "uh-huh",
// "mm-hmm", "mhm", "hmm", "erm", "ah". "ER" in capitals is a receptor, and "mm" after a
// number a size, so those two are hesitations only where they lead.
#define SOUND                                                                                \
  "(?:u+h+(?:-h+u+h+)?|u+m+(?:-h+m+)?|h+m+|m+h+m+|m{2,}-h+m+|e+r+m+|(?-i:[Ee]r+)|a+h+|o+h+|" \
  "huh)"
#define HESITATION "(?:" SOUND "|m{2,})"
// Replies that never open a finding: they go before the finding, stop or not.
#define REPLY                                                                             \
  "(?:yes|yeah|yep|yup|ok(?:ay)?|o\\.k\\.?|alright|all" S "+right|so(?![" S "-]+called" B \
  ")|and|also|please|thanks|thank" S "+you|go" S "+ahead(?:" S "+and)?|got" S             \
  "+it|hello|hi|hey|oops|whoops|sorry|cool|wow|aha)"
// Replies that may open a finding ("sure enough", "great vessels", "well defined",
// "absolutely no free fluid", "interesting lesion"): before the finding they go only with
// a stop after them.
#define REPLY_WITH_STOP                                        \
  "(?:(?:good|great|nice)" S "+(?:job|work|catch|find)|well" S \
  "+(?:done|spotted)|(?:looks|"                                \
  "sounds)" S "+(?:good|great|right)|that" APOSTROPHE "s" S    \
  "+(?:right|correct|good|fine|"                               \
  "great)|of" S "+course|makes" S                              \
  "+sense|sure|well|great|good|fine|nice|perfect|excellent|"   \
  "correct|exactly|absolutely|definitely|interesting|understood|agreed)"
// A side, a negation or a time opens a finding even with a stop after it ("right, 6 mm
// nodule", "no, nor is there", "now measuring"): a reply only before the request's verb.
#define REPLY_BEFORE_REQUEST "(?:right|no|now|then|actually)"
// One word or phrase taken off the front, and what stands after it: a stop or a space; a
// stop; a stop or the command's verb ("right add to the report", not "no finding of ...").
#define GOES(words) words "(?:[" S STOPS "]+|$)"
#define GOES_WITH_STOP(words) words "(?:" S "*[" STOPS "]+" S "*|" S "*$)"
#define GOES_BEFORE_VERB(words)                  \
  words "(?:" S "*[" STOPS "]+" S "*|" S "*$|" S \
        "+(?=(?:(?:please|and|can|could|would|"  \
        "you|go|ahead)" S "+)*(?:add|put|record|note|save|log|include|append|write)" B "))"

const text::Regex& leading_replies(Next next) {
  static const text::Regex before_request =
      text::Regex::fixed("(?i)^(?:" GOES("(?:" HESITATION "|" REPLY ")") "|" GOES_BEFORE_VERB(
          "(?:" REPLY_WITH_STOP "|" REPLY_BEFORE_REQUEST ")") ")+");
  static const text::Regex before_finding = text::Regex::fixed(
      "(?i)^(?:" GOES("(?:" HESITATION "|" REPLY ")") "|" GOES_WITH_STOP(REPLY_WITH_STOP) ")+");
  return next == Next::request ? before_request : before_finding;
}

const text::Regex& leading_hesitations() {
  static const text::Regex pattern = text::Regex::fixed("(?i)^(?:" GOES(HESITATION) ")+");
  return pattern;
}

// Hesitations between the finding and the request ("small nodule, um, add that ...").
const text::Regex& trailing_hesitation() {
  static const text::Regex pattern =
      text::Regex::fixed("(?i)(?:^|[" S STOPS "]+)" SOUND "[" S STOPS "]*$");
  return pattern;
}

// A courtesy at the end of the message, after the request. A full stop before it stays
// for the finding that ends there ("small cyst. Thanks.").
const text::Regex& trailing_courtesy() {
  static const text::Regex pattern = text::Regex::fixed(
      "(?i)(?:^|[" S ",;:\u2014\u2013-]+)(?:thanks(?:" S "+(?:a" S "+lot|so" S "+much|very" S
      "+much))?|thank" S "+you(?:" S "+(?:so|very)" S "+much)?|please|cheers)[" S ".!]*$");
  return pattern;
}

// A hedge or a request at the end, after a stop, a space or nothing.
const text::Regex& trailing_hedge() {
  static const text::Regex pattern = text::Regex::fixed(
      "(?i)(?:^|[" S STOPS "-]+)(?:i" APOSTROPHE "d|i" S "+would|we" APOSTROPHE "d|we" S
      "+would|you" S "+(?:can|could|may|might|should|must)|(?:can|could|would|will)" S "+you(?:" S
      "+please)?|if" S "+you" S "+(?:can|could|would|like)|please|thanks(?:" S "+(?:a" S "+lot|so" S
      "+much))?|thank" S "+you|go" S "+ahead|for" S "+me|(?:which|that)" S "+you" S
      "+(?:should|can|could|may|might|must|will|would)" S
      "+(?:mention|include|add|note|record|put|write|log|save|keep)(?:" S "+(?:too|as" S
      "+well))?)[" S STOPS "-]*$");
  return pattern;
}

// The words open with a question: a question word (not a finding's "what appears to be",
// "what was called", "when compared with" or "where previously seen"), "do", "does" or
// "did", or an auxiliary and its subject ("is the liver", not "is unchanged"; "has the
// nodule", not "has the appearance of").
const text::Regex& question_first() {
  static const text::Regex pattern = text::Regex::fixed(
      "(?i)^(?:(?!what" S "+(?:appears?|looks?|seems?|resembles?|represents?|may|might|could|is" S
      "+(?:likely|probably|most" S
      "+likely|possibly|presumably|thought|felt|believed|consistent|suspicious)|(?:is|was|are|"
      "were)" S "+(?:(?:(?:previously|initially|originally|formerly|once|first|now)" S
      "+)?(?:called|thought|felt|believed|described|reported|seen|noted|considered|termed|"
      "labell?ed|read|interpreted|identified|suspected|characteri[sz]ed|measured)|previously|"
      "now))" B ")(?!when" S
      "+(?:compared|viewed|measured|seen|assessed|windowed|correlated|previously|imaged)" B
      ")(?!where" S
      "+(?:previously|formerly|seen|noted|visuali[sz]ed|identified|imaged|present|measured|it" S
      "+(?:abuts|crosses|joins|enters|meets|touches))" B
      ")(?:what|whats|when|whens|where|wheres|why|whys|how|hows|which|who|whos|whom|whose|"
      "whether)" B "|(?:do|does|did)" B "(?!" S "+not" B ")|(?!(?:has|have|had)" S "+(?:the|an?)" S
      "+(?:appearance|features?|characteristics?|configuration|shape|morphology|look)" B
      ")" AUXILIARY S "+" SUBJECT ")");
  return pattern;
}

// A question further on: a later clause that opens with an auxiliary and a pronoun; an
// auxiliary before a pronoun anywhere ("the cyst how big is it"), but not a finding's "nor
// is there"; "what if", "how about"; a question word, an auxiliary and a subject ("what
// is the"). A question word alone inside a finding asks nothing ("no cause for why the
// duct is dilated").
const text::Regex& question_within() {
  static const text::Regex pattern = text::Regex::fixed(
      "(?i)[" STOPS "]" S "*(?:" AUXILIARY S "+" PRONOUN "|whether" B
      ")|(?<!nor )(?<!neither )"
      "(?<!so )(?<!as )(?<!than )(?<!which )(?<!that )(?<!who )" B AUXILIARY S
      "+(?:i|you|we|they|he|she|it|there" S
      "+(?:an?|any|some|anything|something|evidence|more|other|still))" B "|" B "(?:what" S
      "+if|how" S "+about|how" S "+come|(?:is|isn" APOSTROPHE "t|was)" S "+(?:that|this|it)" S
      "+(?:right|correct|ok|okay|true|accurate))" B "|" B "(?:what|where|when|how(?:" S
      "+(?:big|large|much|many|long|old))?)" S "+" AUXILIARY S "+" SUBJECT);
  return pattern;
}

// A condition on the request: the words open with a subordinator of condition ("if it
// grows", "unless it resolves", "in case", "assuming", "suppose", "provided", "even if").
// Inside a finding it is the finding's own ("recommend MRI if possible").
const text::Regex& condition_first() {
  static const text::Regex pattern =
      text::Regex::fixed("(?i)^(?:(?:only|even)" S "+)?(?:if|unless|in" S
                         "+case|assuming|suppose|supposing|provided|providing)" B);
  return pattern;
}

// The request declined, doubted or taken back: "don't", "don't add it", "never mind",
// "scratch that", "no, wait", "rather not", "I wonder", "I don't think we should". A
// finding's own "do not see a fracture" or "I don't think it is a fracture" is not one.
const text::Regex& declining() {
  static const text::Regex pattern = text::Regex::fixed(
      "(?i)" B "(?:(?:don" APOSTROPHE "?t|do" S "+not)(?:" S "+" REQUEST_VERB "|[" S STOPS
      "]*$)|rather" S "+not|not" S "+worth" S
      "+(?:it|adding|mentioning|including|putting|noting|recording)|no" S "+need|needn" APOSTROPHE
      "?t|(?:i|we)" S "+wonder|(?:i|we)" S "+(?:don" APOSTROPHE "?t|do" S "+not)" S
      "+(?:think|believe)(?:" S "+so)?[" S STOPS "]*$|(?:i|we)" S "+(?:don" APOSTROPHE "?t|do" S
      "+not)" S "+think" S "+(?:we|you|i)" S "+(?:should|need|have|must|ought)|never" S
      "*mind|forget" S "+(?:it|that|about" S "+it)|scratch" S "+that|cancel(?:" S
      "+(?:that|it|this))?|disregard|ignore" S "+(?:that|it|this)|skip" S "+(?:it|that|this)|hold" S
      "+(?:on|off)|no" S "+thanks?|no" S "+thank" S "+you|nope|not" S
      "+(?:now|yet|today|(?:this|that)" S "+one)|no[" S STOPS "]+(?:wait|don" APOSTROPHE "?t|do" S
      "+not|not|never|stop|cancel|no)" B ")(?:" B "|$)");
  return pattern;
}

// A reply, a hedge or a bare reference alone: "no", "not", "too", "maybe", "that",
// "everything", "the above".
const text::Regex& reply_or_reference() {
  static const text::Regex pattern = text::Regex::fixed(
      "(?i)^(?:no|nope|nah|not|never|none|wait|stop|cancel|too|also|again|maybe|perhaps|"
      "probably|possibly|as" S "+well|(?:(?:the|my|these|those|all" S "+(?:of" S "+)?(?:the|my))" S
      "+)?(?:measurements?|annotations?|marks?|results?|findings?|observations?|notes?|summary|"
      "impression|images?|rest)|this|that|it|these|those|them|both|same|the" S
      "+same|everything|all|all" S "+(?:of" S "+)?(?:it|this|that|them|these|those)|it" S
      "+all|above|the" S "+above|something|nothing|anything|the" S "+following|what" S "+i" S
      "+(?:just" S "+)?said|here|there|(?:this|that|the)" S
      "+(?:one|image|finding|observation)|(?:my|the|your)" S "+(?:last|previous)" S
      "+(?:message|sentence|comment|one))[" S ".!]*$");
  return pattern;
}

// The assistant spoken to or of: no finding says "you" or "the AI" (a finding's "mild AI"
// is aortic insufficiency), but for the "you" of "as you would expect".
const text::Regex& assistant_addressed() {
  static const text::Regex pattern =
      text::Regex::fixed("(?i)" B "(?:you(?!(?:" S "+(?:would|might|could|may|will|can)|" APOSTROPHE
                         "d)" S "+(?:expect|anticipate)" B
                         ")|your|yours|yourself|yourselves|assistant|chatbot|(?:the|this|an?)" S
                         "+ai|ai" APOSTROPHE "s)" B);
  return pattern;
}

// The speaker about to act: "I'll", "we should", "let's".
const text::Regex& speaker_acting() {
  static const text::Regex pattern = text::Regex::fixed(
      "(?i)^(?:let" APOSTROPHE "s|let" S "+(?:me|us))" B "|^(?:i|we)(?:" APOSTROPHE
      "(?:ll|d|m|ve))?(?:" S
      "+(?:will|would|should|shall|can|could|must|might|may|also|just|now|then|already|need|"
      "want|am|have|had|agree|disagree|see|understand|guess|suppose|think|believe|feel|"
      "reckon|so))*" S "*$|" B "(?:not" S "+sure|unsure|no" S "+idea|don" APOSTROPHE "?t" S
      "+know|do" S "+not" S "+know|dunno)" B);
  return pattern;
}

// The request hangs on the words: an infinitive ("no need to", "remember to"), a negation
// ("not", "never", "cannot", "don't"), a modal or a condition ("I don't think we should",
// "I wonder if") or the speaker's "already".
const text::Regex& request_governed() {
  static const text::Regex pattern = text::Regex::fixed(
      "(?i)" B "(?:to|not|no|never|cannot|dont|" W "+n" APOSTROPHE
      "t|should|would|could|must|shall|need|ought|want|rather|if|whether|already)[" S ".,!]*$");
  return pattern;
}

bool has_letter_or_digit(std::string_view text) {
  static const text::Regex letter = text::Regex::fixed("[\\p{L}\\p{Nd}]");
  return letter.is_match(text);
}

// The words without the matches of `end`, taken off their end one after the other.
std::string without_every_end(const text::Regex& end, std::string_view words) {
  std::string out(text::trim_white_space(words));
  for (std::string next = end.replace_first(out, ""); next != out;
       next = end.replace_first(out, ""))
    out = std::move(next);
  return out;
}

#undef S
#undef B
#undef W
#undef APOSTROPHE
#undef STOPS
#undef AUXILIARY
#undef SUBJECT
#undef PRONOUN
#undef REQUEST_VERB
#undef SOUND
#undef HESITATION
#undef REPLY
#undef REPLY_WITH_STOP
#undef REPLY_BEFORE_REQUEST
#undef GOES
#undef GOES_WITH_STOP
#undef GOES_BEFORE_VERB

}  // namespace

std::string without_leading_replies(std::string_view message, Next next) {
  return leading_replies(next).replace_first(text::trim_white_space(message), "");
}

std::string without_leading_hesitations(std::string_view words) {
  return leading_hesitations().replace_first(text::trim_white_space(words), "");
}

std::string without_trailing_courtesy(std::string_view message) {
  // "please, thanks"
  return without_every_end(trailing_courtesy(), message);
}

std::string without_trailing_hedges(std::string_view words) {
  // Hedges come stacked: "I'd say, could you please", "um, could you".
  std::string out(words);
  for (std::string last; out != last;) {
    last = out;
    out = without_every_end(trailing_hesitation(), without_every_end(trailing_hedge(), out));
  }
  return out;
}

bool reads_as_finding(std::string_view words) {
  const std::string beyond_replies = without_leading_replies(words, Next::request);
  return has_letter_or_digit(beyond_replies) && !reply_or_reference().is_match(beyond_replies) &&
         !question_first().is_match(words) && !condition_first().is_match(words) &&
         !question_within().is_match(words) && !declining().is_match(words) &&
         !reply_or_reference().is_match(words) && !assistant_addressed().is_match(words) &&
         !speaker_acting().is_match(words) && !request_governed().is_match(words);
}

}  // namespace lumivane::core::assistant
