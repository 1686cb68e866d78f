#include "core/dicom/pixel_codecs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumivane::dicom::detail {
namespace {

// Which fragments hold a frame of encapsulated pixel data, by each rule in turn.
TEST(FrameFragments, FindEachFramesFragments) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> table;
    std::vector<std::uint32_t> lengths;
    std::vector<bool> ends;
    std::uint32_t frames, index;
    std::size_t first, last;  // last 0: a failure
  };
  // Offsets 0 and 28: fragments of 10 and 10 bytes (+8 each) make the first frame.
  const std::vector<std::uint8_t> table = {0, 0, 0, 0, 28, 0, 0, 0};
  const std::vector<Case> cases = {
      {"one frame takes every fragment", {}, {5, 6, 7}, {false, false, true}, 1, 0, 0, 3},
      {"by the offset table", table, {10, 2, 4, 4}, {false, false, false, true}, 2, 0, 0, 2},
      {"the last frame by the table",
       table,
       {10, 2, 4, 4},
       {false, false, false, true},
       2,
       1,
       2,
       4},
      {"one fragment each", {}, {5, 6, 7}, {false, false, false}, 3, 1, 1, 2},
      {"by end markers", {}, {5, 6, 7, 8}, {false, true, false, true}, 2, 1, 2, 4},
      {"markers that do not tell", {}, {5, 6, 7}, {false, false, false}, 2, 1, 0, 0},
      {"a frame past the last", {}, {5, 6}, {true, true}, 2, 2, 0, 0},
      {"no fragments", {}, {}, {}, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<bool[]> ends(new bool[c.ends.size() + 1]);
    for (std::size_t i = 0; i < c.ends.size(); ++i) ends[i] = c.ends[i];
    auto range =
        frame_fragments(c.table, c.lengths, {ends.get(), c.ends.size()}, c.frames, c.index);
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
}  // namespace lumivane::dicom::detail
