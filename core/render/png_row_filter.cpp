#include "core/render/png_row_filter.h"

// Built with -O3 (see CMakeLists.txt): the loop below then runs on vectors, a tenth of
// its time at -O2.

#include <cstdlib>

namespace lumivane::render {

namespace {

struct FilterSums {
  std::uint64_t sum[5] = {};
};

// The byte read as signed, without its sign.
inline int magnitude(int filtered) {
  return std::abs(static_cast<int>(static_cast<std::int8_t>(static_cast<std::uint8_t>(filtered))));
}

// The five sums of one row's channel.
struct ChannelSums {
  std::uint32_t s[5] = {};
};

// Adds the sample x, with a to its left, b above and c above left. The Paeth choice has
// no branch, so that the loop that calls this runs on vectors.
inline void add_sample(int x, int a, int b, int c, ChannelSums& sums) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  const int b_or_c = pb <= pc ? b : c;
  const int paeth = (pa <= pb) & (pa <= pc) ? a : b_or_c;
  sums.s[0] += magnitude(x);
  sums.s[1] += magnitude(x - a);
  sums.s[2] += magnitude(x - b);
  sums.s[3] += magnitude(x - ((a + b) >> 1));
  sums.s[4] += magnitude(x - paeth);
}

// Adds, `times` over, the sums of one channel: `width` samples four bytes apart.
void add_channel_sums(const std::uint8_t* row, const std::uint8_t* previous, std::size_t width,
                      unsigned times, FilterSums& sums) {
  ChannelSums channel;
  if (width > 0) add_sample(row[0], 0, previous[0], 0, channel);
  for (std::size_t i = 1; i < width; ++i) {
    add_sample(row[4 * i], row[4 * i - 4], previous[4 * i], previous[4 * i - 4], channel);
  }
  for (int f = 0; f < 5; ++f) sums.sum[f] += std::uint64_t{times} * channel.s[f];
}

bool grey_pixel(const std::uint8_t* p) {
  return (p[0] == p[1]) & (p[0] == p[2]);
}

}  // namespace

PngRowFilter adaptive_row_filter(const std::uint8_t* row, const std::uint8_t* previous,
                                 std::uint32_t width) {
  // Where this row and the one above are both grey, the three colour channels filter
  // alike and are summed once.
  bool grey = true;
  for (std::size_t i = 0; i < width; ++i) {
    grey &= grey_pixel(row + 4 * i) & grey_pixel(previous + 4 * i);
  }
  FilterSums sums;
  if (grey) {
    add_channel_sums(row, previous, width, 3, sums);
  } else {
    for (int c = 0; c < 3; ++c) add_channel_sums(row + c, previous + c, width, 1, sums);
  }
  add_channel_sums(row + 3, previous + 3, width, 1, sums);
  int best = 0;
  for (int f = 1; f < 5; ++f) {
    if (sums.sum[f] < sums.sum[best]) best = f;
  }
  return static_cast<PngRowFilter>(best);
}

}  // namespace lumivane::render
