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

}  // namespace lumivane::bench
