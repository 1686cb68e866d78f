/*
 * Checks the shape of freshly drawn navigator ids and, row by row, which tool calls with which
 * JSON arguments count as repeatable operations.
 */
#include "core/assistant/assistant_records.h"

#include <gtest/gtest.h>

#include "protocol/json/json.h"
#include "tests/support/json_text.h"

namespace lumivane::core::assistant {
namespace {

using lumivane::testing::parsed;

TEST(NavIdTest, TwelveCharactersOfRandomHexAfterThePrefix) {
  const std::string a = new_nav_id();
  const std::string b = new_nav_id();
  EXPECT_NE(a, b);
  // The size is asserted first because the hex search starts at index 4: an id cut down to the
  // bare prefix would find no bad character there and pass.
  for (const std::string& id : {a, b}) {
    ASSERT_EQ(id.size(), 12u);
    EXPECT_TRUE(id.starts_with("nav_"));
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
  }
}

TEST(RepeatableOperationTest, Table) {
  struct Case {
    const char* name;
    const char* arguments;
    bool repeatable;
  };
  // Undoing annotations repeats whatever its arguments are, even null. The other tools depend on
  // one member, compared with case, so "Next" fails where "next" passes, and an absent action is
  // not repeatable.
  const Case cases[] = {
      {"undo_viewer_annotations", R"({"direction":"redo"})", true},
      {"undo_viewer_annotations", "null", true},
      {"step_viewer_slice", R"({"direction":"next","count":1})", true},
      {"step_viewer_slice", R"({"direction":"previous","count":3})", true},
      {"step_viewer_slice", R"({"direction":"last","count":1})", false},
      {"step_viewer_slice", R"({"direction":"Next"})", false},
      {"transform_viewer", R"({"action":"rotate"})", true},
      {"transform_viewer", R"({"action":"zoomIn"})", true},
      {"transform_viewer", R"({"action":"zoomOut"})", true},
      {"transform_viewer", R"({"action":"fit"})", false},
      {"transform_viewer", R"({})", false},
      {"transform_viewer", R"({"action":["rotate"]})", true},  // String(["rotate"]) is "rotate"
      {"get_viewer_state", R"({})", false},
  };
  for (const Case& c : cases) {
    // Many rows share a tool name, so the arguments are printed too.
    EXPECT_EQ(is_repeatable_operation(c.name, parsed(c.arguments)), c.repeatable)
        << c.name << " " << c.arguments;
  }
}

}  // namespace
}  // namespace lumivane::core::assistant
