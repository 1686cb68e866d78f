/*
 * Runs validate_annotation over a table in which each row alters one valid annotation and names
 * the exact sentence expected, or an empty string for success. The rows sit on both sides of the
 * length and point-count limits, and two rows carry two faults at once to fix which rule reports
 * first.
 */
#include "protocol/workspace/annotation_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "tests/support/numbers.h"
#include "tests/support/text.h"

namespace lumivane::workspace {
namespace {

using lumivane::testing::kNaN;

// The starting point for all cases: a Length with two points and finite numbers that passes
// unchanged, so a failure comes from what the case altered.
Annotation length() {
  Annotation a;
  a.id = "a1";
  a.target = {"1.2", "1.2.3", "1.2.3.4", 1};
  a.tool = AnnotationTool::Length;
  a.label = "AI: nodule";
  a.color = "#ffcc80";
  a.visible = true;
  a.points = {{0, 0, 0}, {1, 2, 3}};
  a.normal = {0, 0, 1};
  return a;
}

using lumivane::testing::repeat;

TEST(ValidateAnnotation, FirstFailingRuleGivesItsSentence) {
  const std::string ok;
  // The id limit counts bytes: 61 two-byte characters make 122 bytes and fail against 120.
  const std::string id = "Annotation id is missing or too long.";
  // The label limit counts characters, unlike the id: 500 two-byte characters are 1000 bytes and
  // still pass.
  const std::string label = "Annotation label is too long.";
  // A hash and exactly six hexadecimal digits in either case. The name yellow1 has the right
  // length of seven, so it is refused for its characters.
  const std::string colour = "Annotation colour must be #rrggbb.";
  const std::string tool = "Annotation geometry does not match its tool.";
  const std::string finite = "Annotation geometry is not finite.";
  const struct {
    const char* name;
    std::function<void(Annotation&)> change;
    std::string want;
  } cases[] = {
      {"valid", [](Annotation&) {}, ok},
      {"id of 120 bytes", [](Annotation& a) { a.id = std::string(120, 'x'); }, ok},
      {"id of 121 bytes", [](Annotation& a) { a.id = std::string(121, 'x'); }, id},
      {"id of 61 two-byte characters", [](Annotation& a) { a.id = repeat("\xC3\xA9", 61); }, id},
      {"empty id", [](Annotation& a) { a.id.clear(); }, id},
      {"empty label", [](Annotation& a) { a.label.clear(); }, ok},
      {"500 two-byte characters", [](Annotation& a) { a.label = repeat("\xC3\xA9", 500); }, ok},
      {"501 characters", [](Annotation& a) { a.label = std::string(501, 'x'); }, label},
      {"upper-case colour", [](Annotation& a) { a.color = "#FFCC80"; }, ok},
      {"five digits", [](Annotation& a) { a.color = "#FFCC8"; }, colour},
      {"not hexadecimal", [](Annotation& a) { a.color = "#ffcg80"; }, colour},
      {"colour name", [](Annotation& a) { a.color = "yellow1"; }, colour},
      {"trailing space", [](Annotation& a) { a.color = "#ffcc80 "; }, colour},
      {"length with three points", [](Annotation& a) { a.points.push_back({}); }, tool},
      {"angle with three points",
       [](Annotation& a) {
         // The starting annotation has two points, so one more gives the three an Angle accepts;
         // the same third point makes a Length fail.
         a.tool = AnnotationTool::Angle;
         a.points.push_back({});
       },
       ok},
      {"ellipse with two points", [](Annotation& a) { a.tool = AnnotationTool::EllipticalROI; },
       tool},
      {"probe with two points", [](Annotation& a) { a.tool = AnnotationTool::Probe; }, tool},
      {"label with two points", [](Annotation& a) { a.tool = AnnotationTool::Label; }, ok},
      {"numbered point with none",
       [](Annotation& a) {
         a.tool = AnnotationTool::NumberedPoint;
         a.points.clear();
       },
       tool},
      {"infinite point",
       [](Annotation& a) { a.points[1][2] = std::numeric_limits<double>::infinity(); }, finite},
      {"NaN in normal", [](Annotation& a) { a.normal[0] = kNaN; }, finite},
      {"NaN in up is not looked at",
       [](Annotation& a) {
         // The finiteness rule covers the points and the normal but not up, so a NaN here is
         // accepted.
         a.up = Point3{kNaN, 0, 0};
       },
       ok},
      {"label checked before colour",
       [](Annotation& a) {
         // Both fields are wrong, and the label's sentence must win.
         a.label = std::string(501, 'x');
         a.color = "red";
       },
       label},
      {"point count checked before finiteness",
       [](Annotation& a) {
         // One point is too few for a Length and the normal is NaN; the geometry sentence shows
         // that the count is tested first.
         a.normal[0] = kNaN;
         a.points.pop_back();
       },
       tool},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so changes do not pile up from row to row.
    Annotation a = length();
    c.change(a);
    const auto result = validate_annotation(a);
    EXPECT_EQ(result ? std::string() : result.error(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace lumivane::workspace
