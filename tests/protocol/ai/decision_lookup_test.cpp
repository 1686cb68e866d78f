/*
 * Checks a lookup that gives the largest table value among the named items, in particular what it
 * makes of unknown names, repeated names and NaN.
 */
#include "protocol/ai/decision_lookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace lumivane::ai {
namespace {

struct Choice {
  std::string name;
  std::string description;
};

double max_of(const std::vector<Choice>& items, const std::vector<NamedValue>& table) {
  return max_value_for_names(std::span<const Choice>(items), table);
}

TEST(MaxValueForNames, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<NamedValue> table = {
      {"next_image", 0.2}, {"general", 0.7}, {"broken", nan}, {"next_image", 0.9}};
  // Minus infinity is the result when no item gives a number. A name not in the table counts as 0,
  // and NaN is passed over, so "broken" with "next_image" gives 0.2.
  EXPECT_EQ(max_of({}, table), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(max_of({{"unknown", ""}}, table), 0);
  EXPECT_EQ(max_of({{"general", ""}}, {}), 0);
  EXPECT_EQ(max_of({{"next_image", ""}, {"general", ""}}, table), 0.7);
  EXPECT_EQ(max_of({{"next_image", ""}}, table), 0.2);  // the first entry of a name counts
  EXPECT_EQ(max_of({{"broken", ""}, {"next_image", ""}}, table), 0.2);
  EXPECT_EQ(max_of({{"broken", ""}}, table), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(max_of({{"General", ""}}, table), 0);
}

}  // namespace
}  // namespace lumivane::ai
