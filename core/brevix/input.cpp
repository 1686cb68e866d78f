/*
 * Turns an image into the service's request body. prepare_brevix_input rescales a decoded frame
 * and passes it through normalize_brevix_input, which has letterbox_brevix_input scale, pad and
 * resample it; brevix_input_body is a separate last step. The range is taken twice: as minimum and
 * maximum of the full image before resampling, and as percentiles of the resampled grid, padding
 * included, afterwards. The geometry recorded on the way lets grid positions be related back to
 * the image.
 */
#include "core/brevix/input.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumivane::core::brevix {

// Shrinking 512 to 256 gives ratio, scale and support 2. Target 0 then has its centre at 1 and
// covers sources 0 to 2 with raw weights 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7. When
// enlarging, the scale stays 1 and the filter is plain linear interpolation.
std::vector<ResizeWeights> brevix_resize_weights(std::size_t n_in, std::size_t n_out) {
  std::vector<ResizeWeights> out(n_out);
  if (n_out == 0) return out;
  const double ratio = static_cast<double>(n_in) / static_cast<double>(n_out);
  const double scale = std::max(ratio, 1.0);
  const double support = scale;  // the triangle's radius of 1, stretched
  for (std::size_t i = 0; i < n_out; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) * ratio;
    const double from = std::max(std::trunc(centre - support + 0.5), 0.0);
    const double to = std::min(std::trunc(centre + support + 0.5), static_cast<double>(n_in));
    ResizeWeights& w = out[i];
    w.first = static_cast<std::size_t>(from);
    double sum = 0;
    for (double k = from; k < to; k += 1) {
      const double t = std::abs((k - centre + 0.5) / scale);
      const double weight = t < 1 ? 1 - t : 0;
      w.weights.push_back(weight);
      sum += weight;
    }
    // Makes a span sum to 1, so a flat area keeps its value even where the border cuts the span
    // short. With n_in 0 the span is empty and there is nothing to divide.
    if (sum != 0)
      for (double& weight : w.weights) weight /= sum;
  }
  return out;
}

std::vector<float> resize_brevix_input(const std::vector<float>& values, std::size_t width,
                                       std::size_t height, std::size_t target_width,
                                       std::size_t target_height) {
  const auto across = brevix_resize_weights(width, target_width);
  std::vector<float> rows(height * target_width);
  for (std::size_t y = 0; y < height; ++y) {
    const float* source = values.data() + y * width;
    for (std::size_t x = 0; x < target_width; ++x) {
      double sum = 0;
      for (std::size_t k = 0; k < across[x].weights.size(); ++k)
        sum += across[x].weights[k] * source[across[x].first + k];
      // The rounding to float between the passes is part of the result; resize_letterboxed rounds
      // at the same point, which keeps the two equal.
      rows[y * target_width + x] = static_cast<float>(sum);
    }
  }
  const auto down = brevix_resize_weights(height, target_height);
  std::vector<float> out(target_height * target_width);
  std::vector<double> sums(target_width);
  for (std::size_t r = 0; r < target_height; ++r) {
    std::fill(sums.begin(), sums.end(), 0.0);
    for (std::size_t k = 0; k < down[r].weights.size(); ++k) {
      const double weight = down[r].weights[k];
      const float* row = rows.data() + (down[r].first + k) * target_width;
      for (std::size_t c = 0; c < target_width; ++c) sums[c] += weight * row[c];
    }
    for (std::size_t c = 0; c < target_width; ++c)
      out[r * target_width + c] = static_cast<float>(sums[c]);
  }
  return out;
}

namespace {

// `resize_brevix_input` of the letter-boxed square, without the square: a square of a
// 1 × 65535 image would be 16 GiB. Only the image's rows are resized across and added
// into the rows they reach down, in the square's row order, so every sum is the one the
// whole square gives (the padding is 0 and every weight and value is at least 0).
// `fill(y, row)` writes image row y, normalised, to `columns` floats.
template <class Fill>
std::vector<float> resize_letterboxed(const BrevixGeometry& g, Fill fill) {
  const auto across = brevix_resize_weights(g.side, kGridSide);
  const auto down = brevix_resize_weights(g.side, kGridSide);
  // Only the image's columns are overwritten for each row, so the zeros on both sides stay in
  // place as padding.
  std::vector<float> square_row(g.side, 0.0f);
  std::vector<float> resized_row(kGridSide);
  std::vector<double> sums(kGridCells, 0.0);
  std::size_t first_target = 0;  // the first target row whose span has not ended
  for (std::uint64_t y = 0; y < g.rows; ++y) {
    fill(y, square_row.data() + g.padLeft);
    for (std::size_t x = 0; x < kGridSide; ++x) {
      double sum = 0;
      for (std::size_t k = 0; k < across[x].weights.size(); ++k)
        sum += across[x].weights[k] * square_row[across[x].first + k];
      resized_row[x] = static_cast<float>(sum);
    }
    const std::uint64_t q = g.padTop + y;  // the square's row
    // Spans start and end in ascending order, so a finished target row never comes back. With a
    // side of 512, target 0 covers rows 0 to 2 and target 1 rows 1 to 4: row 2 is added to both,
    // and at row 3 target 0 is passed over.
    while (first_target < kGridSide &&
           down[first_target].first + down[first_target].weights.size() <= q)
      ++first_target;
    for (std::size_t r = first_target; r < kGridSide && down[r].first <= q; ++r) {
      // The index is in range: spans ending at or before q were dropped above, and the loop stops
      // at the first one starting after q.
      const double weight = down[r].weights[q - down[r].first];
      double* target = sums.data() + r * kGridSide;
      for (std::size_t c = 0; c < kGridSide; ++c) target[c] += weight * resized_row[c];
    }
  }
  return std::vector<float>(sums.begin(), sums.end());
}

}  // namespace

BrevixRange brevix_input_range(const std::vector<float>& resized) {
  if (resized.empty()) return {};
  std::vector<float> sorted = resized;
  std::sort(sorted.begin(), sorted.end());
  const double last = static_cast<double>(sorted.size() - 1);
  const auto percentile = [&](double q) {
    const double p = q * last;
    // For 65,536 values the low percentile sits at 0.005 × 65,535 = 327.675, so it is sorted[327]
    // plus 0.675 of the step to sorted[328]. When p is whole, i equals j and the step is 0.
    const auto i = static_cast<std::size_t>(std::floor(p));
    const auto j = static_cast<std::size_t>(std::ceil(p));
    return static_cast<double>(sorted[i]) +
           (p - static_cast<double>(i)) *
               (static_cast<double>(sorted[j]) - static_cast<double>(sorted[i]));
  };
  return {percentile(0.005), percentile(0.995)};
}

std::expected<BrevixInput, std::string> letterbox_brevix_input(const std::vector<float>& values,
                                                               std::uint64_t rows,
                                                               std::uint64_t columns,
                                                               bool inverted) {
  const std::uint64_t count = rows * columns;
  if (count == 0 || values.size() < count) return std::unexpected(std::string(kNoContrast));
  // Not-finite values count as 0, before the inversion.
  const auto value_at = [&](std::uint64_t i) {
    const double v = std::isfinite(values[i]) ? static_cast<double>(values[i]) : 0.0;
    // Negating is enough because the range is taken from the negated values: 0..4095 becomes
    // -4095..0, and a value of 4095 ends up as 0.
    return inverted ? -v : v;
  };
  double lo = INFINITY, hi = -INFINITY;
  for (std::uint64_t i = 0; i < count; ++i) {
    const double v = value_at(i);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // A flat image would make the range 0, which the scaling divides by.
  if (!(hi > lo)) return std::unexpected(std::string(kNoContrast));

  BrevixInput input;
  BrevixGeometry& g = input.geometry;
  g.rows = rows;
  g.columns = columns;
  g.side = std::max(rows, columns);
  // An odd difference leaves the extra column on the right: side 5 with 2 columns pads 1 on the
  // left and 2 on the right.
  g.padLeft = (g.side - columns) / 2;
  g.padTop = (g.side - rows) / 2;
  const double range = hi - lo;
  input.values = resize_letterboxed(g, [&](std::uint64_t y, float* row) {
    for (std::uint64_t x = 0; x < columns; ++x)
      row[x] = static_cast<float>((value_at(y * columns + x) - lo) / range);
  });
  return input;
}

std::expected<BrevixInput, std::string> normalize_brevix_input(const std::vector<float>& values,
                                                               std::uint64_t rows,
                                                               std::uint64_t columns,
                                                               bool inverted) {
  auto input = letterbox_brevix_input(values, rows, columns, inverted);
  if (!input) return input;
  const BrevixRange range = brevix_input_range(input->values);
  // On a mostly uniform grid the two percentiles can coincide; the clamp then yields low
  // everywhere, and the lower limit turns that into 0 instead of 0 / 0.
  const double span = std::max(range.high - range.low, 1e-8);
  for (float& r : input->values)
    r = static_cast<float>((std::clamp(static_cast<double>(r), range.low, range.high) - range.low) /
                           span);
  return input;
}

std::expected<BrevixInput, std::string> prepare_brevix_input(const pixels::DecodedFrame& frame) {
  const std::uint64_t rows = frame.height, columns = frame.width;
  std::vector<float> values(rows * columns);
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      values[std::size_t{y} * columns + x] = static_cast<float>(
          pixels::sample_frame_pixel(frame, x, y) * frame.rescaleSlope + frame.rescaleIntercept);
    }
  }
  return normalize_brevix_input(values, rows, columns, frame.monochrome1);
}

std::vector<std::uint8_t> brevix_input_body(const std::vector<float>& values) {
  std::vector<std::uint8_t> body(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits;
    // Copying the bits and shifting them out gives the same byte order on any host: 1.0f is
    // 0x3F800000 and is written as 00 00 80 3F.
    std::memcpy(&bits, &values[i], 4);
    for (int b = 0; b < 4; ++b) body[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return body;
}

}  // namespace lumivane::core::brevix
