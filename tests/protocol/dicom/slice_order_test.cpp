/*
 * Checks how slices are put in order and the geometry that the order rests on. A position is the
 * projection of the image position on the slice normal, which comes from the orientation. The full
 * sort compares positions only when told to, then instance numbers, then UIDs, and leaves complete
 * ties in input order; the sort on pointers compares positions alone. `can_order_by_position`
 * decides whether a series qualifies for the first step, so the tests also fix its tolerances.
 */
#include "protocol/dicom/slice_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "protocol/dicom/orientation.h"
#include "sample_instances.h"
#include "tests/support/numbers.h"

namespace lumivane::dicom {
namespace {

using lumivane::testing::kNaN;
using sample::axial;

std::vector<std::string> uids(const std::vector<Instance>& instances) {
  std::vector<std::string> out;
  for (const Instance& i : instances) out.push_back(i.sopUID);
  return out;
}

TEST(SliceOrder, SortTable) {
  struct Case {
    const char* name;
    std::vector<Instance> instances;
    bool geometric;
    std::vector<std::string> order;
  };
  // UIDs compare as bytes, not as numbers: "1.2.10" precedes "1.2.9" because 1 sorts before 9. NaN
  // counts as equal to the other value, so the next key decides: in the NaN position case,
  // instance number 1 puts b before a.
  const Case cases[] = {
      {"by position whatever the numbers",
       {axial(10, 1, "a"), axial(0, 3, "b"), axial(5, 2, "c")},
       true,
       {"b", "c", "a"}},
      {"numbers, then UIDs byte by byte",
       {axial(0, 2, "1.2.x"), axial(0, 1, "1.2.9"), axial(0, 1, "1.2.10")},
       false,
       {"1.2.10", "1.2.9", "1.2.x"}},
      {"a prefix comes first", {axial(0, 1, "1.2.0"), axial(0, 1, "1.2")}, false, {"1.2", "1.2.0"}},
      {"positions ignored unless geometric",
       {axial(0, 2, "a"), axial(9, 1, "b")},
       false,
       {"b", "a"}},
      {"equal positions fall through to numbers",
       {axial(4, 2, "a"), axial(4, 1, "b"), axial(1, 9, "c")},
       true,
       {"c", "b", "a"}},
      {"a position that is not a number is a tie",
       {axial(kNaN, 2, "a"), axial(3, 1, "b")},
       true,
       {"b", "a"}},
      {"an instance number that is not a number is a tie",
       {axial(0, kNaN, "b"), axial(0, 1, "a")},
       false,
       {"a", "b"}},
  };
  for (const Case& c : cases) {
    std::vector<Instance> sorted = c.instances;
    sort_instances_by_slice_order(sorted, c.geometric);
    EXPECT_EQ(uids(sorted), c.order) << c.name;
  }
}

TEST(SliceOrder, EqualInstancesKeepTheirOrderAtAnyLength) {
  // A sort may change its method with the length and keep ties only on short input, so lengths on
  // both sides of 16 and much longer ones are tried.
  for (std::size_t n : {2u, 15u, 16u, 17u, 100u, 1000u}) {
    std::vector<Instance> instances;
    for (std::size_t k = 0; k < n; ++k) {
      // Heights cycle through 0, 1 and 2 while number and UID stay the same, so the slices at one
      // height tie on every key. `fileName` records the input index and takes no part in the sort.
      Instance i = axial(static_cast<double>(k % 3), 1, "1.2");
      i.fileName = std::to_string(k);
      instances.push_back(i);
    }
    sort_instances_by_slice_order(instances, true);
    for (std::size_t k = 1; k < n; ++k) {
      const Instance& a = instances[k - 1];
      const Instance& b = instances[k];
      ASSERT_LE(a.position[2], b.position[2]) << n;
      if (a.position[2] == b.position[2]) {
        // Compared as numbers, since "10" sorts before "9" as text.
        ASSERT_LT(std::stoul(a.fileName), std::stoul(b.fileName)) << n;
      }
    }
  }
}

TEST(SliceOrder, SortByPositionAloneIsStable) {
  // a and c share height 5, and c has the lower instance number. a must still come first, which
  // shows that this sort does not look at the numbers.
  const std::vector<Instance> instances = {axial(5, 1, "a"), axial(-1, 2, "b"), axial(5, 0, "c"),
                                           axial(2, 3, "d")};
  std::vector<const Instance*> refs;
  for (const Instance& i : instances) refs.push_back(&i);
  sort_by_slice_position(refs);
  std::string order;
  for (const Instance* i : refs) order += i->sopUID;
  EXPECT_EQ(order, "bdac");
}

TEST(SliceOrder, PositionAlongNormalUsesUpToThreeValues) {
  // Row x, column tilted in y-z: normal (0, -0.6, 0.8).
  Instance i;
  i.orientation = {1, 0, 0, 0, 0.8, 0.6};
  i.position = {};
  EXPECT_EQ(slice_position_along_normal(i), 0);
  // With no position values the result is negative zero, which compares equal to 0, so the sign
  // needs its own check.
  EXPECT_TRUE(std::signbit(slice_position_along_normal(i)));
  // 5 × 0 + 2 × -0.6 = -1.2; the missing third value adds nothing. With z = 10 below, 10 × 0.8 is
  // added and gives 6.8, and a fourth value is ignored.
  i.position = {5, 2};
  EXPECT_DOUBLE_EQ(slice_position_along_normal(i), -1.2);
  i.position = {5, 2, 10};
  EXPECT_DOUBLE_EQ(slice_position_along_normal(i), 6.8);
  i.position = {5, 2, 10, 99};
  EXPECT_DOUBLE_EQ(slice_position_along_normal(i), 6.8);
  const geometry::Vec3 normal = slice_normal(i);
  EXPECT_DOUBLE_EQ(normal[0], 0);
  EXPECT_DOUBLE_EQ(normal[1], -0.6);
  EXPECT_DOUBLE_EQ(normal[2], 0.8);
}

TEST(SliceOrder, UsablePlaneGeometry) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> orientation, position;
    bool usable;
  };
  // A direction may be slightly off unit length: 1.009 passes, 1.02 and 0.98 do not. In the case
  // with 0.02 both lengths are all but 1, and it fails because row and column are not
  // perpendicular. Orientation needs exactly six values and position exactly three, all finite.
  const Case cases[] = {
      {{1, 0, 0, 0, 1, 0}, {0, 0, 0}, true},
      {{0.6, 0.8, 0, -0.8, 0.6, 0}, {1, 2, 3}, true},
      {{1.009, 0, 0, 0, 1, 0}, {0, 0, 0}, true},
      {{1.02, 0, 0, 0, 1, 0}, {0, 0, 0}, false},
      {{1, 0, 0, 0, 0.98, 0}, {0, 0, 0}, false},
      {{1, 0, 0, 0.02, 1, 0}, {0, 0, 0}, false},
      {{1, 0, 0, 0, 1}, {0, 0, 0}, false},
      {{1, 0, 0, 0, 1, 0, 0}, {0, 0, 0}, false},
      {{1, 0, 0, 0, 1, 0}, {0, 0}, false},
      {{1, 0, 0, 0, 1, 0}, {0, 0, 0, 0}, false},
      {{1, kNaN, 0, 0, 1, 0}, {0, 0, 0}, false},
      {{1, 0, 0, 0, 1, 0}, {0, inf, 0}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_usable_plane_geometry(c.orientation, c.position), c.usable)
        << ::testing::PrintToString(c.orientation) << " " << ::testing::PrintToString(c.position);
  }
}

TEST(SliceOrder, OrderByPositionOnlyWithOneSharedOrientation) {
  const std::vector<Instance> axials = {axial(0, 1, "a"), axial(1, 2, "b")};
  EXPECT_TRUE(can_order_by_position(axials));
  // An empty series counts as orderable, so callers get true without any image.
  EXPECT_TRUE(can_order_by_position({}));
  std::vector<Instance> nearly = axials;
  // A difference of 0.0009 in one component still counts as the same orientation; 0.0011 does not.
  nearly[1].orientation = {1, 0.0009, 0, 0, 1, 0};
  EXPECT_TRUE(can_order_by_position(nearly));
  nearly[1].orientation = {1, 0.0011, 0, 0, 1, 0};
  EXPECT_FALSE(can_order_by_position(nearly));
  std::vector<Instance> no_position = axials;
  // One image without a position is enough to rule out the whole series.
  no_position[0].position.clear();
  EXPECT_FALSE(can_order_by_position(no_position));
}

TEST(OrientationLetters, Table) {
  // Positive x, y and z give L, P and S, negative ones R, A and I. The larger component comes
  // first, so (-0.5, 0, 0.7) gives SR, and equal sizes keep the order x, y, z. Components of 0.2
  // are dropped and those of 0.3 kept; NaN and a fourth value are ignored.
  const std::pair<std::vector<double>, std::string> cases[] = {
      {{0.9, -0.3, 0.1}, "LA"}, {{-0.5, 0, 0.7}, "SR"}, {{0.5, 0.5, 0}, "LP"},
      {{0.2, -0.2, 0.2}, ""},   {{-0.0, 0, -1}, "I"},   {{0.3, -0.3, 0.3}, "LAS"},
      {{-1, 0, 0, 5}, "R"},     {{0, 1, kNaN}, "P"},
  };
  for (const auto& [direction, letters] : cases) {
    EXPECT_EQ(orientation_letters(direction), letters) << ::testing::PrintToString(direction);
  }
}

TEST(SliceOrderDeathTest, NormalNeedsSixOrientationValues) {
  Instance i = axial(0, 1, "a");
  i.orientation.resize(5);
  // Too few position values are tolerated, but six orientation values are a precondition that ends
  // the process. The death test runs the call in a child process, so the abort does not stop the
  // other tests.
  EXPECT_DEATH(slice_normal(i), "assertion failed");
}

}  // namespace
}  // namespace lumivane::dicom
