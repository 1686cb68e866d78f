/*
 * Pins down which lines of a template count as section headings and how a text is cut into
 * sections at those lines. The splitter depends on the same heading rule, so a change to that rule
 * shows up in both tests.
 */
#include "protocol/report/template_sections.h"

#include <gtest/gtest.h>

namespace lumivane::report {
namespace {

// Blanks may surround the line and precede the colon. At least one letter with case is needed and
// none may be lower case: "1:" has no letter, and "ÉTUDe:" fails on its last one.
TEST(TemplateSections, HeadingsAreUpperCaseLinesEndingInAColon) {
  const struct {
    const char* line;
    bool heading;
  } cases[] = {
      {"FINDINGS:", true},         {"  CLINICAL HISTORY:  ", true}, {"A:", true},
      {"CT (C-SPINE) 2:", true},   {"ÉTUDE:", true},                {"Findings:", false},
      {"1:", false},               {":", false},                    {"FINDINGS", false},
      {"FINDINGS: none", false},   {"IMPRESSION :", true},          {"ÉTUDe:", false},
      {"\xD7\x9E\xD7\xA6\xD7\x90:", false},  // a letter without case only
  };
  for (const auto& c : cases) EXPECT_EQ(is_section_heading(c.line), c.heading) << c.line;
}

// A heading with nothing after it still gives a section, with an empty body.
TEST(TemplateSections, SplitsAtHeadingsWithTrimmedBodies) {
  using S = std::vector<TemplateSection>;
  const struct {
    const char* content;
    S want;
  } cases[] = {
      {"FINDINGS:\nLungs clear.\nNo effusion.\nIMPRESSION:\nNormal.",
       S{{"FINDINGS", "Lungs clear.\nNo effusion."}, {"IMPRESSION", "Normal."}}},
      // Text before the first heading belongs to no section; line ends are made LF.
      {"Preamble\r\nFINDINGS :\r\n\r\n  Lungs clear. \rFindings: kept\r\n\r\nIMPRESSION:",
       S{{"FINDINGS", "Lungs clear. \nFindings: kept"}, {"IMPRESSION", ""}}},
      {"No headings here.\nNone at all.", S{}},
      {"", S{}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_template_sections(c.content), c.want) << c.content;
}

}  // namespace
}  // namespace lumivane::report
