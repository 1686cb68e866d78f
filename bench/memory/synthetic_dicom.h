#pragma once

// Small DICOM files that cost much memory to read: a deflated data set of zeros (tiny on
// disk, large inflated) and an RLE image of zeros (a few bytes a row, a large frame).

#include <cstdint>
#include <string>
#include <vector>

namespace lumivane::bench {

// A 16-bit grey CT image of `side` × `side` zero pixels whose data set is deflated.
std::vector<std::uint8_t> deflated_image(const std::string& uid, std::uint32_t side);

// The same image in RLE Lossless, in a series of its own.
std::vector<std::uint8_t> rle_image(const std::string& uid, std::uint32_t side);

// One axial image of a series with real geometry, its pixels native 16-bit: number
// `index` of a series `series_uid`, `step` mm along the normal from the last, its pixel value the
// column number modulo 4096 (so that it has contrast).
struct SeriesImage {
  std::string series_uid;
  unsigned index = 0;
  const char* modality = "CT";
  std::uint16_t rows = 0, columns = 0;
  double pixel_mm = 1;  // the spacing of rows and of columns
  double step_mm = 1;
};
std::vector<std::uint8_t> series_image(const SeriesImage& image);

}  // namespace lumivane::bench
