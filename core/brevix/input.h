#pragma once

// The model input of the X-ray anatomy service: one frame letter-boxed into a square,
// resampled to 256 × 256 with a triangle filter and contrast-normalised between its 0.5th
// and 99.5th percentiles. Pure computation; every result is the caller's.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/pixels/decoded_frame.h"
#include "protocol/brevix/brevix_result.h"

namespace lumivane::core::brevix {

using ::lumivane::brevix::BrevixGeometry;

inline constexpr std::size_t kGridSide = 256;
inline constexpr std::size_t kGridCells = kGridSide * kGridSide;
inline constexpr std::string_view kNoContrast = "This image has no contrast to segment.";

struct BrevixInput {
  std::vector<float> values;  // kGridCells, row 0 at the top, each in 0..1
  BrevixGeometry geometry;
};

// The source samples one target sample blends: `first` and a weight for each sample
// from there on.
struct ResizeWeights {
  std::size_t first = 0;
  std::vector<double> weights;
};

// The triangle filter's weights for every target index, stretched when shrinking.
std::vector<ResizeWeights> brevix_resize_weights(std::size_t n_in, std::size_t n_out);

// Separable resampling: rows first, then columns; sums in double, each pass stored as
// float. `values` holds height rows of width values.
std::vector<float> resize_brevix_input(const std::vector<float>& values, std::size_t width,
                                       std::size_t height, std::size_t target_width,
                                       std::size_t target_height);

// The 0.5th and 99.5th percentiles (linear between sorted neighbours) of resized values.
struct BrevixRange {
  double low = 0;
  double high = 0;
};
BrevixRange brevix_input_range(const std::vector<float>& resized);

// The square, resampled but not yet normalised, with its geometry: the part of
// `normalize_brevix_input` before the percentiles. Fails with `kNoContrast`.
std::expected<BrevixInput, std::string> letterbox_brevix_input(const std::vector<float>& values,
                                                               std::uint64_t rows,
                                                               std::uint64_t columns,
                                                               bool inverted);

// `values`: rows × columns image values in row-major order. Fails with `kNoContrast`.
std::expected<BrevixInput, std::string> normalize_brevix_input(const std::vector<float>& values,
                                                               std::uint64_t rows,
                                                               std::uint64_t columns,
                                                               bool inverted);

// The frame's rescaled samples (inversion from its MONOCHROME1 flag) made into the input.
std::expected<BrevixInput, std::string> prepare_brevix_input(const pixels::DecodedFrame& frame);

// The request body: the values as little-endian IEEE single floats.
std::vector<std::uint8_t> brevix_input_body(const std::vector<float>& values);

}  // namespace lumivane::core::brevix
