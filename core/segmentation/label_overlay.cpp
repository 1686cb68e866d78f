#include "core/segmentation/label_overlay.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/files/little_endian.h"

namespace lumivane::core::segmentation {

namespace {

// The labels asked for that the volume holds, and the grid box around them.
struct OverlayTarget {
  std::array<bool, 256> wanted{};
  std::array<double, 3> low{}, high{};
};

std::optional<OverlayTarget> find_overlay_target(const LabelBounds& bounds,
                                                 std::span<const std::uint8_t> labels) {
  OverlayTarget t;
  bool any = false;
  for (const std::uint8_t label : labels) {
    if (!bounds.present(label)) continue;
    const auto& box = bounds.boxes[label];
    for (int a = 0; a < 3; ++a) {
      const double lo = static_cast<double>(box[a]) - 1, hi = static_cast<double>(box[3 + a]) + 1;
      t.low[a] = any ? std::min(t.low[a], lo) : lo;
      t.high[a] = any ? std::max(t.high[a], hi) : hi;
    }
    t.wanted[label] = true;
    any = true;
  }
  if (!any) return std::nullopt;
  return t;
}

// The image's origin and its column and row steps in grid coordinates.
struct ImageInGrid {
  std::array<double, 3> origin{}, column_step{}, row_step{};
};

ImageInGrid place_image_in_grid(const GridInverse& inv, const ::lumivane::dicom::Instance& image) {
  const auto linear = [&inv](const std::array<double, 3>& v) {
    std::array<double, 3> out{};
    for (int r = 0; r < 3; ++r) out[r] = inv[r][0] * v[0] + inv[r][1] * v[1] + inv[r][2] * v[2];
    return out;
  };
  ImageInGrid g;
  g.origin = linear({image.position[0], image.position[1], image.position[2]});
  for (int r = 0; r < 3; ++r) g.origin[r] += inv[r][3];
  g.column_step =
      linear({image.orientation[0] * image.spacing[1], image.orientation[1] * image.spacing[1],
              image.orientation[2] * image.spacing[1]});
  g.row_step =
      linear({image.orientation[3] * image.spacing[0], image.orientation[4] * image.spacing[0],
              image.orientation[5] * image.spacing[0]});
  return g;
}

// The wanted label holding more than half of the trilinear weight at p, or 0.
// share is scratch, all zero on entry and on return.
std::uint8_t pick_label_at(const LabelVolume& volume, const std::array<std::uint64_t, 3>& size,
                           const std::array<double, 3>& p, const std::array<bool, 256>& wanted,
                           std::array<float, 256>& share) {
  std::array<std::uint64_t, 3> i0{}, i1{};
  std::array<double, 3> f{};
  for (int a = 0; a < 3; ++a) {
    const double clamped = std::clamp(p[a], 0.0, static_cast<double>(size[a] - 1));
    i0[a] = static_cast<std::uint64_t>(std::floor(clamped));
    i1[a] = std::min(i0[a] + 1, size[a] - 1);
    f[a] = clamped - static_cast<double>(i0[a]);
  }
  std::array<std::uint8_t, 8> corner{};
  std::array<double, 8> weight{};
  bool touches = false;
  for (int k = 0; k < 8; ++k) {
    const bool ux = k & 1, uy = k & 2, uz = k & 4;
    const std::uint64_t x = ux ? i1[0] : i0[0], y = uy ? i1[1] : i0[1], z = uz ? i1[2] : i0[2];
    corner[k] = volume.labels[(z * size[1] + y) * size[0] + x];
    weight[k] = (ux ? f[0] : 1 - f[0]) * (uy ? f[1] : 1 - f[1]) * (uz ? f[2] : 1 - f[2]);
    touches = touches || wanted[corner[k]];
  }
  if (!touches) return 0;
  for (int k = 0; k < 8; ++k)
    share[corner[k]] = static_cast<float>(static_cast<double>(share[corner[k]]) + weight[k]);
  std::uint8_t chosen = 0;
  for (int k = 0; k < 8; ++k) {
    if (wanted[corner[k]] && share[corner[k]] > 0.5f) chosen = corner[k];
  }
  for (int k = 0; k < 8; ++k) share[corner[k]] = 0;
  return chosen;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> render_segmentation_overlay(
    const LabelVolume& volume, const ::lumivane::dicom::Instance& image,
    std::span<const std::uint8_t> labels) {
  if (image.orientation.size() < 6 || image.position.size() < 3 || image.spacing.size() < 2)
    return std::nullopt;
  const std::optional<OverlayTarget> target = find_overlay_target(volume.bounds(), labels);
  if (!target) return std::nullopt;
  const ImageInGrid g = place_image_in_grid(volume.inverse, image);

  const std::array<std::uint64_t, 3> size{volume.grid.nx, volume.grid.ny, volume.grid.nz};
  const std::uint64_t rows = image.rows, columns = image.columns;
  std::vector<std::uint8_t> out(rows * columns, 0);
  std::array<float, 256> share{};
  bool written = false;
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < columns; ++c) {
      std::array<double, 3> p{};
      bool inside = true;
      for (int a = 0; a < 3 && inside; ++a) {
        p[a] = (static_cast<double>(c) * g.column_step[a] + g.origin[a]) +
               static_cast<double>(r) * g.row_step[a];
        const double last = static_cast<double>(size[a]) - 0.5;
        inside = std::isfinite(p[a]) &&
                 !(p[a] < target->low[a] || p[a] > target->high[a] || p[a] < -0.5 || p[a] > last);
      }
      if (!inside) continue;
      const std::uint8_t chosen = pick_label_at(volume, size, p, target->wanted, share);
      if (chosen != 0) {
        out[r * columns + c] = chosen;
        written = true;
      }
    }
  }
  if (!written) return std::nullopt;
  return out;
}

std::vector<std::uint8_t> encode_overlay_reply(
    std::uint32_t rows, std::uint32_t columns,
    const std::optional<std::vector<std::uint8_t>>& overlay) {
  if (!overlay) return std::vector<std::uint8_t>(8, 0);
  std::vector<std::uint8_t> out(8 + overlay->size());
  files::put_u32(out.data(), rows);
  files::put_u32(out.data() + 4, columns);
  std::copy(overlay->begin(), overlay->end(), out.begin() + 8);
  return out;
}

}  // namespace lumivane::core::segmentation
