#include "core/assistant/dictation_checks.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "protocol/text/case.h"

namespace lumivane::core::assistant {

namespace {

using Tokens = std::span<const WordToken>;

// The classes of dictation_words.txt, by name.
constexpr std::string_view kHesitations = "hesitations", kReplies = "replies",
                           kCourtesies = "courtesies", kSetOffReplies = "set-off-replies",
                           kSideReplies = "side-replies", kConnectives = "connectives",
                           kOpeners = "command-openers", kHedges = "hedges",
                           kSubordinators = "subordinators", kCoordinators = "coordinators",
                           kDoubts = "doubts", kSpeakers = "speakers", kAddressees = "addressees",
                           kRequests = "requests", kProhibitions = "prohibitions",
                           kRetractions = "retractions", kQuestionWords = "question-words",
                           kAuxiliaries = "auxiliaries", kNegations = "negations",
                           kInfinitives = "infinitives", kPronouns = "pronouns",
                           kArticles = "articles", kUnits = "units",
                           kFindingOpeners = "finding-openers", kExistentials = "existentials",
                           kPointers = "pointers", kSpeakersWithOthers = "speakers-with-others",
                           kNegativeInversions = "negative-inversions";

// What may stand at a finding's front edge, or in front of the command.
constexpr std::initializer_list<std::string_view> kFrontClasses = {
    kHesitations, kReplies, kCourtesies, kSetOffReplies, kSideReplies, kConnectives};

const WordClasses& classes() {
  return WordClasses::built_in();
}

struct Match {
  std::string_view name;
  std::size_t length = 0;
};

Match longest_at(std::initializer_list<std::string_view> names, Tokens t, std::size_t at,
                 Letters letters = Letters::any) {
  Match best;
  for (std::string_view name : names)
    if (const std::size_t n = classes().starting(name, t, at, letters); n > best.length)
      best = {name, n};
  return best;
}

bool any_at(std::initializer_list<std::string_view> names, Tokens t, std::size_t at) {
  return longest_at(names, t, at).length > 0;
}

bool stop_at(Tokens t, std::size_t i) {
  return i < t.size() && t[i].stop;
}

// A stop that may come off a finding's edge: not a bracket, which belongs to its words.
bool edge_stop(const WordToken& token) {
  return token.stop && token.text != "(" && token.text != ")";
}

bool is_number(const WordToken& token) {
  return !token.stop && token.text[0] >= '0' && token.text[0] <= '9';
}

// A hesitation as written at `at`, but not the unit of a number before it ("8 mm").
std::size_t hesitation_at(Tokens t, std::size_t at, std::size_t first) {
  if (at > first && is_number(t[at - 1]) && classes().starting(kUnits, t, at) > 0) return 0;
  return classes().starting(kHesitations, t, at, Letters::as_written);
}

bool has_small_letters(Tokens t) {
  return std::ranges::any_of(t, [](const WordToken& token) {
    return std::ranges::any_of(token.text, [](char c) { return c >= 'a' && c <= 'z'; });
  });
}

// Takes the closed classes off the finding's front; false when a word there may be a
// reply or the finding's own and the rule cannot tell which.
bool strip_front(Tokens t, std::size_t& a, FindingPlace place) {
  while (a < t.size()) {
    if (edge_stop(t[a])) {
      ++a;
      continue;
    }
    const Match m = longest_at(kFrontClasses, t, a);
    if (m.length == 0 || classes().starting(kSubordinators, t, a) > m.length) return true;
    const bool stop_after = stop_at(t, a + m.length);
    const bool opening = place == FindingPlace::before_command;
    if (m.name == kSideReplies) return !(opening && stop_after);
    if (m.name == kConnectives) {
      if (!opening) return true;
      if (!stop_after) return false;
    } else if (classes().starting(m.name, t, a, Letters::as_written) != m.length) {
      // "OK position of the tube" is the finding's, "OK, ..." unclear; in a message all in
      // capitals the capitals tell nothing.
      return !stop_after && has_small_letters(t);
    } else if (m.name == kSetOffReplies && !stop_after) {
      return true;  // "well defined", "sure enough"
    }
    a += m.length;
  }
  return true;
}

// Takes hesitations, courtesies and (before the command) the command's start, the
// speaker's hedges and a reply set off by a stop off the finding's end.
void strip_back(Tokens t, std::size_t a, std::size_t& b, FindingPlace place) {
  while (b > a) {
    if (edge_stop(t[b - 1])) {
      --b;
      continue;
    }
    if (t[b - 1].stop) return;
    const Tokens f = t.subspan(a, b - a);
    const std::size_t last = b - 1 - a;
    std::size_t n = std::max(classes().ending(kCourtesies, f, last), hesitation_at(f, last, 0));
    if (place == FindingPlace::before_command) {
      n = std::max({n, classes().ending(kOpeners, f, last), classes().ending(kHedges, f, last)});
      // A reply set off before the command: "no effusion, okay, add that ...".
      const std::size_t reply = classes().ending(kReplies, f, last, Letters::as_written);
      if (reply > 0 && reply <= last && f[last - reply].stop) n = std::max(n, reply);
    }
    if (n == 0) return;
    b -= n;
  }
}

// A word of no class with a letter in it: a number alone ("12", "5 mm") says no finding.
bool has_word_of_no_class(Tokens f) {
  const std::vector<std::string> names = classes().names();
  for (std::size_t k = 0; k < f.size();) {
    if (f[k].stop) {
      ++k;
      continue;
    }
    std::size_t n = 0;
    for (const std::string& name : names) n = std::max(n, classes().starting(name, f, k));
    if (n == 0 && std::ranges::any_of(f[k].text, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c & 0x80) != 0;
        }))
      return true;
    k += std::max<std::size_t>(n, 1);
  }
  return false;
}

// The finding's first words ask, set a condition or a time, ask the assistant for work,
// speak of the speaker, forbid, or point at something shown ("the one on image 12").
bool opens_as_no_statement(Tokens f) {
  if (any_at({kFindingOpeners}, f, 0)) return false;
  if (any_at({kSubordinators, kQuestionWords, kRequests, kSpeakers, kProhibitions, kPointers}, f,
             0))
    return true;
  if (const std::size_t n = classes().starting(kDoubts, f, 0); n > 0)
    if (any_at({kSpeakers, kAddressees}, f, n)) return true;
  const std::size_t n = classes().starting(kAuxiliaries, f, 0);
  return n > 0 && any_at({kArticles, kPronouns, kExistentials, kSpeakers, kAddressees}, f, n);
}

// An auxiliary at `at` in the order of a question: its pronoun after it ("is it new"), or
// "there" with a determiner or nothing after it ("is there any fluid"), but not after
// "nor" ("nor is there").
bool asks_at(Tokens f, std::size_t at) {
  const std::size_t n = classes().starting(kAuxiliaries, f, at);
  if (n == 0 || (at > 0 && classes().ending(kNegativeInversions, f, at - 1) > 0)) return false;
  if (any_at({kPronouns, kSpeakers, kAddressees}, f, at + n)) return true;
  const std::size_t there = classes().starting(kExistentials, f, at + n);
  if (there == 0) return false;
  const std::size_t next = at + n + there;
  return next >= f.size() || f[next].stop || any_at({kArticles, kPronouns, kNegations}, f, next);
}

// Anywhere in the finding: the assistant, "we", the finding taken back, a question's order, a
// request joined on, or a clause of condition or time, or of the speaker, after a stop
// ("small nodule, but only if it is new", "small cyst, I think"); or a doubt last.
bool holds_no_statement(Tokens f) {
  for (std::size_t k = 0; k < f.size(); ++k) {
    if (f[k].stop) {
      std::size_t p = k + 1;
      while (p < f.size() && f[p].stop) ++p;
      p += classes().starting(kCoordinators, f, p);
      if (any_at({kSubordinators, kSpeakers}, f, p)) return true;
      continue;
    }
    if (any_at({kAddressees, kSpeakersWithOthers, kRetractions}, f, k) || asks_at(f, k))
      return true;
    // A request joined on ("small cyst and measure it", "..., then go to image 12").
    const bool joined =
        k > 0 && (f[k - 1].stop || any_at({kCoordinators, kConnectives, kSideReplies}, f, k - 1));
    if (joined && any_at({kRequests}, f, k)) return true;
  }
  // A doubt last: "small cyst, not sure", "..., or maybe not".
  return classes().ending(kDoubts, f, f.size() - 1) > 0;
}

// A finding before the command with no stop between them whose last word needs the
// command to go on ("no need to", "maybe we should", "the right is not").
bool runs_into_command(Tokens f) {
  const std::size_t last = f.size() - 1;
  for (std::string_view name :
       {kAuxiliaries, kNegations, kInfinitives, kSubordinators, kQuestionWords})
    if (classes().ending(name, f, last) > 0) return true;
  return false;
}

bool reads_as_statement(Tokens f, bool runs_on) {
  return has_word_of_no_class(f) && !opens_as_no_statement(f) && !holds_no_statement(f) &&
         !(runs_on && runs_into_command(f));
}

}  // namespace

Lead read_lead(std::span<const WordToken> tokens) {
  Lead lead;
  std::size_t i = 0;
  while (i < tokens.size()) {
    if (tokens[i].stop) {
      ++i;
      continue;
    }
    Match m = longest_at(kFrontClasses, tokens, i);
    if (const std::size_t n = classes().starting(kOpeners, tokens, i); n > m.length)
      m = {kOpeners, n};
    if (m.length == 0 || classes().starting(kSubordinators, tokens, i) > m.length) break;
    if ((m.name == kSetOffReplies || m.name == kSideReplies) && !stop_at(tokens, i + m.length))
      lead.needs_verb = true;
    i += m.length;
  }
  lead.end = i;
  return lead;
}

std::size_t courtesy_tail(std::span<const WordToken> tokens) {
  std::size_t j = tokens.size();
  while (j > 0) {
    if (tokens[j - 1].stop) {
      --j;
      continue;
    }
    const std::size_t n = classes().ending(kCourtesies, tokens, j - 1);
    if (n == 0) break;
    j -= n;
  }
  return j;
}

std::optional<std::string> read_finding(std::string_view message, std::span<const WordToken> tokens,
                                        std::size_t begin, std::size_t end, FindingPlace place) {
  std::size_t a = 0, group_end = 0;
  while (a < tokens.size() && tokens[a].begin < begin) ++a;
  while (group_end < tokens.size() && tokens[group_end].end <= end) ++group_end;
  const Tokens group = tokens.first(group_end);
  for (std::size_t k = a; k < group_end; ++k)
    if (tokens[k].stop && tokens[k].text == "?") return std::nullopt;  // it asks
  std::size_t b = group_end;
  if (!strip_front(group, a, place)) return std::nullopt;
  strip_back(group, a, b, place);
  if (a >= b) return std::nullopt;
  for (std::size_t k = a; k < b; ++k)
    if (hesitation_at(tokens, k, a) > 0) return std::nullopt;  // "small, um, nodule"
  bool stopped = false;
  for (std::size_t k = b; k < tokens.size() && (k < group_end || tokens[k].stop); ++k)
    stopped = stopped || tokens[k].stop;
  const bool runs_on = place == FindingPlace::before_command && !stopped;
  if (!reads_as_statement(tokens.subspan(a, b - a), runs_on)) return std::nullopt;
  // A full stop or an exclamation mark that closes the finding stays with it.
  std::size_t last = tokens[b - 1].end;
  for (std::size_t k = b;
       k < group_end && tokens[k].begin == last && (tokens[k].text == "." || tokens[k].text == "!");
       ++k)
    last = tokens[k].end;
  return text::upper_first(message.substr(tokens[a].begin, last - tokens[a].begin));
}

}  // namespace lumivane::core::assistant
