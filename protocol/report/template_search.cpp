/*
 * Finds the report templates that a free-text query asks for and decides what the template picker
 * shows. Template texts and queries go through the same steps (lower-casing, phrase synonyms, then
 * the plural, word-synonym and stop-word rules), so both sides end up in one vocabulary and can be
 * compared word by word. An index is built from the categories first; matching tries the exact
 * name, then ranks the entries by the words they share with the query, and the picker state is
 * derived from that result. Only constant tables are kept between calls.
 */
#include "protocol/report/template_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "protocol/text/case.h"
#include "protocol/text/regex.h"
#include "protocol/text/white_space.h"

namespace lumivane::report {

namespace {

// One-letter macros let the fragments join the neighbouring string literals at compile time. They
// are undefined right after the table, since they would otherwise replace any later identifier
// named B or S.
#define B LUMIVANE_RE_B
#define S LUMIVANE_RE_S

// Order matters among the rules, because each sees the output of those before it. "with and
// without contrast" has to be taken before the rule for "without contrast", which would otherwise
// turn its tail into "noncontrast". The result "withwithout" has no word boundary inside, so the
// later rule leaves it alone. Surplus spaces from the padded replacements do no harm, as the word
// reader skips them.
struct SynonymRule {
  std::string_view pattern;
  std::string_view replacement;
};

// Applied in order to the lower-cased text, each replacing every match. The comment
// beside each rule is its pattern in the usual notation (\b a Unicode word boundary,
// \s Unicode white space).
constexpr std::array<SynonymRule, 17> SYNONYM_RULES{{
    // \bwith and without (?:iv )?contrast\b|\bw/?wo\b
    {B "with and without (?:iv )?contrast" B "|" B "w/?wo" B, " withwithout "},
    // \bnon[\s-]?contrast(?:ed)?\b|\bwithout (?:iv )?contrast\b|\bunenhanced\b
    {B "non[" S "-]?contrast(?:ed)?" B "|" B "without (?:iv )?contrast" B "|" B "unenhanced" B,
     " noncontrast "},
    // \bcxr\b
    {B "cxr" B, " chest xray "},
    // \bx[\s-]?rays?\b|\bradiographs?\b|\bplain films?\b
    {B "x[" S "-]?rays?" B "|" B "radiographs?" B "|" B "plain films?" B, " xray "},
    // \bcat scans?\b
    {B "cat scans?" B, " ct "},
    // \bcta\b
    {B "cta" B, " ct angio "},
    // \bmra\b
    {B "mra" B, " mr angio "},
    // \bangiograms?\b|\bangiography\b
    {B "angiograms?" B "|" B "angiography" B, " angio "},
    // \bmri\b|\bmagnetic resonance\b
    {B "mri" B "|" B "magnetic resonance" B, " mr "},
    // \bultra[\s-]?sounds?\b|\bsonograms?\b|\bsonography\b
    {B "ultra[" S "-]?sounds?" B "|" B "sonograms?" B "|" B "sonography" B, " us "},
    // \bmammo(?:grams?|graphy)?\b
    {B "mammo(?:grams?|graphy)?" B, " mammo "},
    // \bnuclear medicine\b
    {B "nuclear medicine" B, " nm "},
    // \bfluoro(?:scopy|scopic)?\b
    {B "fluoro(?:scopy|scopic)?" B, " fluoro "},
    // \bc[\s-]spine\b
    {B "c[" S "-]spine" B, " cervical spine "},
    // \bt[\s-]spine\b
    {B "t[" S "-]spine" B, " thoracic spine "},
    // \bl[\s-]spine\b
    {B "l[" S "-]spine" B, " lumbar spine "},
    // \bpe\b
    {B "pe" B, " pulmonary embolism "},
}};

#undef B
#undef S

// The rules' patterns, compiled once on first use.
const std::vector<text::Regex>& synonym_patterns() {
  static const std::vector<text::Regex> patterns = [] {
    std::vector<text::Regex> compiled;
    compiled.reserve(SYNONYM_RULES.size());
    for (const SynonymRule& rule : SYNONYM_RULES)
      compiled.push_back(text::Regex::fixed(rule.pattern));
    return compiled;
  }();
  return patterns;
}

// Word synonyms, applied to single words after the plural rule.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> WORD_SYNONYMS{{
    {"abdo", "abdomen"},
    {"abdominal", "abdomen"},
    {"brain", "head"},
    {"renal", "kidney"},
    {"spinal", "spine"},
    {"hepatic", "liver"},
    {"pulmonary", "lung"},
    {"procedure", "procedures"},
}};

// Filler and command words, so that "open a template for chest ct" leaves "chest" and "ct". A word
// is looked up here after the plural and synonym rules, in its final form: "reports" arrives as
// "report". "us" must stay out of the list, because the phrase rules write ultrasound that way.
constexpr std::array<std::string_view, 84> STOP_WORDS{
    "a",        "an",        "the",      "and",       "or",        "of",     "on",      "in",
    "at",       "to",        "for",      "with",      "from",      "this",   "that",    "these",
    "my",       "our",       "me",       "i",         "im",        "id",     "you",     "it",
    "is",       "am",        "be",       "can",       "could",     "would",  "please",  "let",
    "lets",     "s",         "do",       "go",        "now",       "ok",     "okay",    "hey",
    "just",     "want",      "wanna",    "need",      "like",      "one",    "some",    "new",
    "open",     "opens",     "opening",  "start",     "starting",  "begin",  "report",  "reports",
    "template", "templates", "dictate",  "dictating", "dictation", "write",  "writing", "create",
    "make",     "use",       "using",    "pull",      "up",        "show",   "bring",   "get",
    "give",     "choose",    "pick",     "select",    "switch",    "change", "study",   "scan",
    "exam",     "patient",   "lumivane", "olvo"};

// The set holds views of string literals, which live as long as the program.
const std::unordered_set<std::string_view>& stop_word_set() {
  static const std::unordered_set<std::string_view> words(STOP_WORDS.begin(), STOP_WORDS.end());
  return words;
}

// Upper-case letters are not word characters, so text has to be lower-cased first. Every byte of a
// non-ASCII character ends a word.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Lower-cases the text, drops apostrophes and applies the phrase rules. This runs on the whole
// text before it is split, because many rules span several words or a hyphen.
std::string prepare(std::string_view text) {
  const std::string lower = text::to_lower(text);
  std::string prepared = " ";
  prepared.reserve(lower.size() + 2);
  for (std::size_t i = 0; i < lower.size(); ++i) {
    // Dropping the apostrophe keeps "patient's" in one piece as "patients", which the plural rule
    // and the stop words then remove; splitting there would leave a stray "s".
    if (lower[i] == '\'') continue;
    if (lower.compare(i, 3, "\xE2\x80\x99") == 0) {  // U+2019
      i += 2;
      continue;
    }
    prepared += lower[i];
  }
  prepared += ' ';
  const std::vector<text::Regex>& patterns = synonym_patterns();
  // Pattern and replacement are paired by index, so the compiled list must keep the order of the
  // table.
  for (std::size_t i = 0; i < SYNONYM_RULES.size(); ++i) {
    prepared = patterns[i].replace_all(prepared, SYNONYM_RULES[i].replacement);
  }
  return prepared;
}

std::unordered_set<std::string> word_set(std::string_view text) {
  std::unordered_set<std::string> set;
  for (std::string& word : extract_search_words(text)) set.insert(std::move(word));
  return set;
}

// Rare words weigh more. With n = 9, a word found in one entry gets ln(10/2) + 0.1, about 1.71,
// and a word found in all nine gets 0.1. Since df never exceeds n, the logarithm is not negative,
// and the 0.1 keeps even a word common to all entries worth something.
double weight(std::size_t n, std::size_t df) {
  return std::log((static_cast<double>(n) + 1.0) / (static_cast<double>(df) + 1.0)) + 0.1;
}

}  // namespace

// Returns the next word that is not a stop word and leaves `pos` just behind it, so repeated calls
// walk the text; nullopt means the end. The view points into `text` or into the constant synonym
// table, so the caller must copy it if it is to outlive `text`.
std::optional<std::string_view> next_search_word(std::string_view text, std::size_t& pos) {
  for (;;) {
    while (pos < text.size() && !is_word_char(text[pos])) ++pos;
    if (pos >= text.size()) return std::nullopt;
    const std::size_t start = pos;
    while (pos < text.size() && is_word_char(text[pos])) ++pos;
    std::string_view word = text.substr(start, pos - start);
    // Strips a plural "s" from words of four letters or more: "knees" gives "knee", while
    // "abscess", "pelvis" and "thrombus" keep their endings.
    if (word.size() > 3 && word.ends_with('s') && !word.ends_with("ss") && !word.ends_with("is") &&
        !word.ends_with("us")) {
      word.remove_suffix(1);
    }
    // The plural rule has already run, so "procedures" arrives as "procedure" and is mapped back;
    // both spellings end as "procedures". At most one synonym is applied, without chaining.
    for (const auto& [from, to] : WORD_SYNONYMS) {
      if (word == from) {
        word = to;
        break;
      }
    }
    if (!stop_word_set().contains(word)) return word;
  }
}

// Keeps the order of the text and any repeated words; callers that need distinct words remove the
// repeats themselves.
std::vector<std::string> extract_search_words(std::string_view text) {
  const std::string prepared = prepare(text);
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (const auto word = next_search_word(prepared, pos)) words.emplace_back(*word);
  return words;
}

// Makes one entry per template in library order, which later serves as the tie-break. The
// template's content is not searched.
TemplateSearchIndex build_template_search_index(const std::vector<TemplateCategory>& categories) {
  TemplateSearchIndex index;
  for (const TemplateCategory& category : categories) {
    for (const ReportTemplate& t : category.templates) {
      // The name's words are also kept apart from the full set, because matching has to tell
      // whether the query covers the entire name.
      TemplateSearchEntry entry{t.id, t.folder, text::to_lower(t.name), word_set(t.name), {}};
      entry.allWords = entry.nameWords;
      for (std::string& word :
           extract_search_words(t.bodyPart + " " + category.label + " " + t.modality)) {
        entry.allWords.insert(std::move(word));
      }
      index.push_back(std::move(entry));
    }
  }
  return index;
}

// Scores each entry against the query words and drops those without a hit. A repeated word would
// count twice in both score and hits, so `words` should be distinct.
std::vector<TemplateCandidate> rank_report_templates(const TemplateSearchIndex& index,
                                                     const std::vector<std::string>& words,
                                                     std::optional<std::string_view> category_key) {
  // Document frequencies, counted anew for every query.
  const std::size_t n = index.size();
  // The keys are views into `words`, which outlives the map.
  std::unordered_map<std::string_view, std::size_t> df;
  for (const std::string& word : words) {
    std::size_t count = 0;
    for (const TemplateSearchEntry& entry : index) count += entry.allWords.contains(word);
    df[word] = count;
  }

  std::vector<TemplateCandidate> candidates;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const TemplateSearchEntry& entry = index[i];
    double score = 0;
    std::size_t hits = 0;
    for (const std::string& word : words) {
      if (entry.allWords.contains(word)) {
        score += weight(n, df[word]);
        ++hits;
      } else if (word.size() >= 3 &&
                 std::any_of(entry.allWords.begin(), entry.allWords.end(),
                             [&](const std::string& w) { return w.starts_with(word); })) {
        // A query word of three letters or more also hits when an entry's word begins with it, as
        // "card" does for "cardiac", at 0.6 of the weight. The frequency counts whole words only,
        // so a mere beginning often has df = 0: with n = 9 it scores 0.6 × 2.40, about 1.44.
        score += 0.6 * weight(n, df[word]);
        ++hits;
      }
    }
    // Checked before the category bonus, so being in the preferred folder alone does not make a
    // template a candidate.
    if (hits == 0) continue;
    if (category_key && *category_key == entry.folder) score += 0.5;
    // A small penalty for long names: with equal hits and weights, a two-word name loses 0.04 and
    // a three-word name 0.06, so the shorter one comes first.
    score += -0.02 * static_cast<double>(entry.nameWords.size());
    candidates.push_back({i, score, hits});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TemplateCandidate& a, const TemplateCandidate& b) {
                     // The number of words hit outranks the score: two common words beat one rare
                     // word. Full ties keep index order.
                     if (a.hits != b.hits) return a.hits > b.hits;
                     return a.score > b.score;
                   });
  return candidates;
}

// `best` is set only when the choice is unambiguous; `matches` lists the alternatives in ranked
// order.
TemplateMatchResult match_report_templates(const TemplateSearchIndex& index, std::string_view query,
                                           std::optional<std::string_view> category_key) {
  const std::string exact = text::to_lower(text::trim_white_space(query));
  // An exact name wins before any word analysis, so a template called "New Patient", made up of
  // stop words alone, can still be reached. If several entries share the name, the first in index
  // order is taken.
  for (const TemplateSearchEntry& entry : index) {
    if (entry.key == exact) return {{entry.id}, entry.id};
  }

  std::vector<std::string> words;
  for (std::string& word : extract_search_words(query)) {
    if (std::find(words.begin(), words.end(), word) == words.end())
      words.push_back(std::move(word));
  }
  if (words.empty()) return {};

  const std::vector<TemplateCandidate> candidates =
      rank_report_templates(index, words, category_key);

  // `full` holds the entries hit by every query word; `tight` holds those of them whose name has
  // no word beyond the query. For "ct brain", read as "ct head", both "CT Head" and "CT Head
  // Angio" are full, but only the former is tight and becomes the best. The pointers stay valid
  // because the index is not modified here.
  std::vector<const TemplateSearchEntry*> full, tight;
  for (const TemplateCandidate& c : candidates) {
    if (c.hits != words.size()) continue;
    const TemplateSearchEntry& entry = index[c.entry];
    full.push_back(&entry);
    const bool is_tight =
        std::all_of(entry.nameWords.begin(), entry.nameWords.end(), [&](const std::string& w) {
          return std::find(words.begin(), words.end(), w) != words.end();
        });
    if (is_tight) tight.push_back(&entry);
  }

  TemplateMatchResult result;
  if (full.size() == 1) {
    result.best = full.front()->id;
  } else if (tight.size() == 1) {
    result.best = tight.front()->id;
  }
  // If no entry has all the words, the partial matches are offered instead, without a best one,
  // even when there is just a single candidate.
  if (!full.empty()) {
    for (const TemplateSearchEntry* entry : full) result.matches.push_back(entry->id);
  } else {
    for (const TemplateCandidate& c : candidates) result.matches.push_back(index[c.entry].id);
  }
  return result;
}

// Three outcomes: a clear best template is chosen, several possible ones open the picker with
// suggestions, and no match at all falls back on `existing`. `index` should be built from the same
// `categories`, since ids found in the one are looked up in the other.
ReportPickerState compute_report_picker(const std::vector<TemplateCategory>& categories,
                                        const TemplateSearchIndex& index, std::string_view query,
                                        const ReportTemplate* existing,
                                        std::optional<std::string_view> category_key) {
  const TemplateMatchResult ranked = match_report_templates(index, query, category_key);
  ReportPickerState state;
  if (ranked.best) {
    state.choose = ranked.best;
    if (const ReportTemplate* t = find_template(categories, *ranked.best))
      state.template_ = t->name;
    return state;
  }
  if (!ranked.matches.empty()) {
    state.picking = true;
    // The search text is the normalised query, not what was typed: "open the brain mri" becomes
    // "head mr".
    for (const std::string& word : extract_search_words(query)) {
      if (!state.search.empty()) state.search += ' ';
      state.search += word;
    }
    // At most the eight best-ranked matches are offered; an id that is not found is skipped and
    // not replaced by a later one.
    const std::size_t offered = std::min<std::size_t>(ranked.matches.size(), 8);
    for (std::size_t i = 0; i < offered; ++i) {
      if (const ReportTemplate* t = find_template(categories, ranked.matches[i])) {
        state.candidates.push_back(t->name);
      }
    }
    return state;
  }
  // Without any match, a template already in use stays and the picker remains closed; the picker
  // opens, with no suggestions, only when there is none.
  state.picking = existing == nullptr;
  if (existing) state.template_ = existing->name;
  return state;
}

std::string serialize_report_picker(const ReportPickerState& picker) {
  return json::to_json(picker);
}

std::string serialize_template_matches(const TemplateMatches& matches) {
  return json::to_json(matches);
}

}  // namespace lumivane::report

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::report::TemplateMatches);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::report::ReportPickerState);
