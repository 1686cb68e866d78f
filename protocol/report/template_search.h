#pragma once

// Finding a report template from a free phrase ("open a chest CT with contrast
// report"): search words with radiology synonyms and stop words, an index of every
// template under the words of its name, body part, category label and modality, an
// inverse-document-frequency ranking with a best template when the ranking is clear,
// and the state of the template picker.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/report/report_template.h"

namespace lumivane::report {

// The search words of a text, in text order, repeats kept: the text in Unicode lower
// case without apostrophes, rewritten by the synonym rules ("cxr" gives "chest xray"),
// split at every character that is not an ASCII digit or lower-case letter, each word
// through `next_search_word`.
std::vector<std::string> extract_search_words(std::string_view text);

// One step of the word iterator of `extract_search_words`: the next search word of the
// prepared text at or after `pos`, with `pos` moved behind it, or none at the end. A
// word loses a plural "s", is replaced by its word synonym and is dropped when it is
// a stop word. The view points into `text` or into a constant table.
std::optional<std::string_view> next_search_word(std::string_view text, std::size_t& pos);

// One template in the search index.
struct TemplateSearchEntry {
  std::string id;
  std::string folder;
  std::string key;                            // the name in lower case, not trimmed
  std::unordered_set<std::string> nameWords;  // the search words of the name
  std::unordered_set<std::string> allWords;   // and of body part, category label, modality
};

using TemplateSearchIndex = std::vector<TemplateSearchEntry>;

// The index of the library's templates, in library order.
TemplateSearchIndex build_template_search_index(const std::vector<TemplateCategory>& categories);

// The loaded template library: the categories of `group_report_templates` and the index
// that `build_template_search_index` makes of them. The index copies each template's id
// and words in library order, which breaks ranking ties, so it must be built from these
// categories as they stand and neither may change afterwards; the library is then
// shared read-only.
struct TemplateLibrary {
  std::vector<TemplateCategory> categories;
  TemplateSearchIndex index;
};

// Template ids in rank order, and the best one when the ranking singles one out.
struct TemplateMatchResult {
  std::vector<std::string> matches;
  std::optional<std::string> best;
  friend bool operator==(const TemplateMatchResult&, const TemplateMatchResult&) = default;
};

// One template that a query hits: its place in the index, its score and how many of
// the query's words it holds.
struct TemplateCandidate {
  std::size_t entry = 0;
  double score = 0;
  std::size_t hits = 0;
};

// The templates that hold at least one of `words` (distinct search words), ranked: more
// hits first, then the higher score, then index order. Per word a template scores
// ln((N + 1) / (df + 1)) + 0.1 when it holds the word, or 0.6 times that when the word
// has three or more letters and only begins one of its words (df counts the templates
// holding the word itself); then templates of `category_key` gain 0.5 and every name
// word costs 0.02.
std::vector<TemplateCandidate> rank_report_templates(const TemplateSearchIndex& index,
                                                     const std::vector<std::string>& words,
                                                     std::optional<std::string_view> category_key);

// Ranks the templates for a query. A query equal to a template's name (case and
// surrounding white space aside) returns that template alone as the best. Otherwise
// the ranking of `rank_report_templates` over the query's distinct search words: the
// templates that hold every word ("full" matches) when there are any, else all that
// hit; the best is the only full match, else the only full match whose name words all
// occur in the query.
TemplateMatchResult match_report_templates(const TemplateSearchIndex& index, std::string_view query,
                                           std::optional<std::string_view> category_key);

// What the template picker shows when a report is opened with a spoken or typed query.
struct ReportPickerState {
  std::optional<std::string> choose;     // the id of the template to open at once
  bool picking = false;                  // whether to show the picker list
  std::string search;                    // the text for the picker's search field
  std::optional<std::string> template_;  // JSON "template": the name shown as chosen
  std::vector<std::string> candidates;   // template names to pick from, at most 8
  friend bool operator==(const ReportPickerState&, const ReportPickerState&) = default;
};

// The picker for `query`: a clear best template is opened at once; other matches are
// offered (the first eight); without matches the picker shows unless the report
// already has a template (`existing`, may be null).
ReportPickerState compute_report_picker(const std::vector<TemplateCategory>& categories,
                                        const TemplateSearchIndex& index, std::string_view query,
                                        const ReportTemplate* existing,
                                        std::optional<std::string_view> category_key);

// The answer of a template search: the best id and the matching templates' summaries.
struct TemplateMatches {
  std::optional<std::string> best;
  std::vector<TemplateSummary> matches;
  friend bool operator==(const TemplateMatches&, const TemplateMatches&) = default;
};

// The answers of the picker and of a template search.
std::string serialize_report_picker(const ReportPickerState& picker);
std::string serialize_template_matches(const TemplateMatches& matches);

}  // namespace lumivane::report

namespace lumivane::json {

template <>
struct Record<report::TemplateMatches> {
  using T = report::TemplateMatches;
  static constexpr std::string_view name = "TemplateMatches";
  static constexpr auto fields =
      std::tuple{optional("best", &T::best), field("matches", &T::matches)};
};

template <>
struct Record<report::ReportPickerState> {
  using T = report::ReportPickerState;
  static constexpr std::string_view name = "ReportPickerState";
  static constexpr auto fields = std::tuple{
      optional("choose", &T::choose), field("picking", &T::picking), field("search", &T::search),
      optional("template", &T::template_), field("candidates", &T::candidates)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::report::TemplateMatches);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::report::ReportPickerState);
