/*
 * Checks the clean-up of report text in two layers. The outer function strips a surrounding code
 * fence and turns marker lines into blank lines, then applies the spacing rules of the inner one,
 * as the "L 4 level" row shows. The inner function is tested alone with the larger table.
 */
#include "protocol/report/report_text.h"

#include <gtest/gtest.h>

namespace lumivane::report {
namespace {

struct Case {
  const char* in;
  const char* out;
};

TEST(NormaliseReportText, FencesAndBlankLines) {
  // Only a bare or "markdown" fence is removed whole; after "json" the word stays as text. A
  // marker counts only when it fills its line, blanks aside, in exact case.
  const Case cases[] = {
      {"```markdown\nFINDINGS:\nNormal.\n```", "FINDINGS:\nNormal."},
      {"  ```\nFINDINGS:\nNormal.\n```  \n", "FINDINGS:\nNormal."},
      {"```json\n{}\n```", "json\n{}"},
      {"```\n```", ""},
      {" \n\t ", ""},
      {"", ""},
      {"A\n  [[BLANK_LINE]]  \nB", "A\n\nB"},
      {"A\n[[BLANK_LINE]]\n[[BLANK_LINE]]\nB", "A\n\n\nB"},
      {"A\nText [[BLANK_LINE]]\n[[blank_line]]", "A\nText [[BLANK_LINE]]\n[[blank_line]]"},
      {"Inline ``` stays\nEnd", "Inline ``` stays\nEnd"},
      {"```\nL 4 level\n```", "L4 level"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_report_text(c.in), c.out) << c.in;
}

TEST(TidyReportText, Patterns) {
  // A level is a single letter with one or two digits, so "L 123" and the s of "patient's 3" stay.
  // A times sign needs a number directly on both sides, hence "12 mm x 8 mm" is kept. The wanted
  // strings are split after \x97 because a hex escape would swallow a following digit.
  const Case cases[] = {
      // vertebral levels
      {"L 4", "L4"},
      {"T  12", "T12"},
      {"c 5", "c5"},
      {"at L\n5", "at L5"},
      {"L 123", "L 123"},
      {"at 5 cm", "at 5 cm"},
      {"vessels 2", "vessels 2"},
      {"the patient's 3 scans", "the patient's 3 scans"},
      {"the patient\xE2\x80\x99s 3 scans", "the patient\xE2\x80\x99s 3 scans"},
      {"disc at S 1, C 7 and T 11", "disc at S1, C7 and T11"},
      // dimensions
      {"12 x 8 mm",
       "12\xC3\x97"
       "8 mm"},
      {"3.5 X 2.1 x 4 cm",
       "3.5\xC3\x97"
       "2.1\xC3\x97"
       "4 cm"},
      {"2*3",
       "2\xC3\x97"
       "3"},
      {"1x2x3",
       "1\xC3\x97"
       "2\xC3\x97"
       "3"},
      {"4 \xC3\x97 5",
       "4\xC3\x97"
       "5"},
      {"12 mm x 8 mm", "12 mm x 8 mm"},
      // a word glued to a digit
      {"Series3", "Series 3"},
      {"Image12", "Image 12"},
      {"MRI3", "MRI3"},
      {"Ct3", "Ct3"},
      // blanks
      {"two  spaces\tand  tab", "two spaces and tab"},
      {"para one\n\npara two", "para one\n\npara two"},
      {"  padded  ", "padded"},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy_report_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumivane::report
