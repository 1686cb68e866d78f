#pragma once

// Cleaning of a report that a language model wrote, before it is stored and shown.

#include <string>
#include <string_view>

namespace lumivane::report {

// The model's answer made into report text: trimmed; a Markdown code fence around the
// whole answer removed (an opening "```" or "```markdown" line, a closing "```" line);
// each line that is "[[BLANK_LINE]]" (white space aside) made empty; then
// `tidy_report_text`.
std::string normalise_report_text(std::string_view text);

// The last step of `normalise_report_text`: vertebral levels joined ("L 4" gives
// "L4"), dimensions written with "×" ("12 x 8 mm" gives "12×8 mm"), a number glued to
// a capitalised word split off ("Series3" gives "Series 3"), runs of spaces and tabs
// made one space, and the whole trimmed.
std::string tidy_report_text(std::string_view text);

}  // namespace lumivane::report
