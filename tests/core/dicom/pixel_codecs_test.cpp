#include "core/dicom/pixel_codecs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumivane::core::dicom::detail {
namespace {

// Which fragments hold a frame of encapsulated pixel data, by each rule in turn.
TEST(FrameFragments, FindEachFramesFragments) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> table;
    std::vector<std::uint32_t> lengths;
    std::vector<FragmentMarkers> markers;
    std::uint32_t frames, index;
    std::size_t first, last;  // last 0: a failure
  };
  // Offsets 0 and 28: fragments of 10 and 10 bytes (+8 each) make the first frame.
  const std::vector<std::uint8_t> table = {0, 0, 0, 0, 28, 0, 0, 0};
  // The same table a few bytes off, as some writers leave it: neither entry starts a
  // fragment; and one whose second entry falls inside a fragment.
  const std::vector<std::uint8_t> shifted = {4, 0, 0, 0, 32, 0, 0, 0};
  const std::vector<std::uint8_t> inside = {0, 0, 0, 0, 30, 0, 0, 0};
  // Fragment marks: N none, S the start marker, E the end marker, B both.
  const FragmentMarkers N{false, false}, S{true, false}, E{false, true}, B{true, true};
  const std::vector<Case> cases = {
      {"one frame takes every fragment", {}, {5, 6, 7}, {S, N, E}, 1, 0, 0, 3},
      {"by the offset table", table, {10, 2, 4, 4}, {S, N, N, E}, 2, 0, 0, 2},
      {"the last frame by the table", table, {10, 2, 4, 4}, {S, N, N, E}, 2, 1, 2, 4},
      {"one fragment each", {}, {5, 6, 7}, {N, N, N}, 3, 1, 1, 2},
      {"by end markers", {}, {5, 6, 7, 8}, {N, E, N, E}, 2, 1, 2, 4},
      {"markers that do not tell", {}, {5, 6, 7}, {N, N, N}, 2, 1, 0, 0},
      {"a frame past the last", {}, {5, 6}, {E, E}, 2, 2, 0, 0},
      {"by start markers", {}, {5, 6, 7, 8}, {S, N, S, N}, 2, 1, 2, 4},
      {"by both markers", {}, {5, 6, 7}, {B, S, N}, 2, 0, 0, 1},
      {"the last fragment ends the last frame", {}, {5, 6, 7}, {B, S, N}, 2, 1, 1, 3},
      {"a shifted table, by markers", shifted, {10, 2, 4, 4}, {S, E, S, E}, 2, 1, 2, 4},
      {"a shifted table, the first frame", shifted, {10, 2, 4, 4}, {S, E, S, E}, 2, 0, 0, 2},
      {"a shifted table, one fragment each", shifted, {10, 10}, {N, N}, 2, 1, 1, 2},
      {"a table entry inside a fragment", inside, {10, 2, 4, 4}, {S, N, E, B}, 2, 1, 3, 4},
      {"a table of too few entries", {0, 0, 0, 0}, {5, 6}, {N, N}, 2, 1, 1, 2},
      {"no fragments", {}, {}, {}, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto range = frame_fragments(c.table, c.lengths, c.markers, c.frames, c.index);
    if (c.last == 0) {
      EXPECT_FALSE(range);
      continue;
    }
    ASSERT_TRUE(range) << range.error();
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->last, c.last);
  }
}

}  // namespace
}  // namespace lumivane::core::dicom::detail
