#pragma once

// The sections of a report template's content: a heading line such as "FINDINGS:" opens
// a section that runs to the next heading.

#include <string>
#include <string_view>
#include <vector>

namespace lumivane::report {

struct TemplateSection {
  std::string name;  // the heading without its colon, trimmed
  std::string body;  // the lines up to the next heading, trimmed at both ends
  friend bool operator==(const TemplateSection&, const TemplateSection&) = default;
};

// Whether a line, trimmed, is a section heading: at least two characters, ending in ":",
// with at least one upper-case letter and no lower-case one ("CLINICAL HISTORY:" is,
// "Findings:" and "1:" are not).
bool is_section_heading(std::string_view line);

// The sections in order, after CR LF and lone CR are made LF. Lines before the first
// heading belong to no section; a content without headings has none.
std::vector<TemplateSection> split_template_sections(std::string_view content);

}  // namespace lumivane::report
