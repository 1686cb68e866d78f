#include "core/render/png_row_filter.h"

// Built with -O3 (see CMakeLists.txt): the loop below then runs on vectors, a tenth of
// its time at -O2.

#include <algorithm>
#include <cstdlib>

namespace lumivane::core::render {

namespace {

struct FilterSums {
  std::uint64_t sum[5] = {};
};

constexpr std::size_t kPixel = 4;  // bytes of one RGBA pixel

// The byte read as signed, without its sign.
inline int magnitude(int filtered) {
  return std::abs(static_cast<int>(static_cast<std::int8_t>(static_cast<std::uint8_t>(filtered))));
}

// The five sums of one row's channel.
struct ChannelSums {
  std::uint32_t s[5] = {};
};

// The Paeth predictor of a sample with a to its left, b above and c above left. It has
// no branch, so that the loops that call it run on vectors.
inline int paeth_predictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  const int b_or_c = pb <= pc ? b : c;
  return (pa <= pb) & (pa <= pc) ? a : b_or_c;
}

// Adds the sample x, with a to its left, b above and c above left.
inline void add_sample(int x, int a, int b, int c, ChannelSums& sums) {
  const int paeth = paeth_predictor(a, b, c);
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
                                 std::uint32_t width, PngFilterSet allowed) {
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
  int best = -1;
  for (int f = 0; f < 5; ++f) {
    if ((allowed >> f & 1) != 0 && (best < 0 || sums.sum[f] < sums.sum[best])) best = f;
  }
  return static_cast<PngRowFilter>(best < 0 ? 0 : best);
}

void filter_row(PngRowFilter filter, const std::uint8_t* row, const std::uint8_t* previous,
                std::uint32_t width, std::uint8_t* out) {
  const std::size_t n = kPixel * std::size_t{width};
  const std::size_t first = std::min(n, kPixel);  // the bytes with no pixel to their left
  const auto put = [out](std::size_t i, int value) { out[i] = static_cast<std::uint8_t>(value); };
  switch (filter) {
    case PngRowFilter::none:
      std::copy(row, row + n, out);
      break;
    case PngRowFilter::sub:
      for (std::size_t i = 0; i < first; ++i) put(i, row[i]);
      for (std::size_t i = first; i < n; ++i) put(i, row[i] - row[i - kPixel]);
      break;
    case PngRowFilter::up:
      for (std::size_t i = 0; i < n; ++i) put(i, row[i] - previous[i]);
      break;
    case PngRowFilter::average:
      for (std::size_t i = 0; i < first; ++i) put(i, row[i] - (previous[i] >> 1));
      for (std::size_t i = first; i < n; ++i) {
        put(i, row[i] - ((row[i - kPixel] + previous[i]) >> 1));
      }
      break;
    case PngRowFilter::paeth:
      for (std::size_t i = 0; i < first; ++i) put(i, row[i] - previous[i]);
      for (std::size_t i = first; i < n; ++i) {
        put(i, row[i] - paeth_predictor(row[i - kPixel], previous[i], previous[i - kPixel]));
      }
      break;
  }
}

}  // namespace lumivane::core::render
