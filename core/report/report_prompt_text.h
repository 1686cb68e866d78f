#pragma once

// The fixed prose of the report-writing instructions, in the order in which the
// instruction text puts it together around the template's sections.

#include <string_view>

namespace lumivane::core::report {

// Who the model is and how a radiology note is worded.
extern const std::string_view kReportRoleBlock;
// What to answer when the dictation is not enough; it ends with "instructions: ".
extern const std::string_view kReportFallbackBlock;
// Formatting rules; it ends with "Use #### headings for each section: ", which the
// template's section names complete.
extern const std::string_view kReportFormatBlock;
// Markdown rules; it starts with the full stop that closes the list of section names.
extern const std::string_view kReportMarkdownBlock;
// How a pre-filled template is updated from the dictation.
extern const std::string_view kReportPrefilledBlock;
// What the dictation is and how its image references are kept.
extern const std::string_view kReportClosingBlock;

}  // namespace lumivane::core::report
