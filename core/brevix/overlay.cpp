/*
 * Paints the chosen channels of the probability maps into one RGBA picture. For each of them,
 * rasterize_brevix_channel blends the grid to the picture's size and cuts it at 0.5, and
 * render_brevix_overlay lays the shape, with a strong rim and a faint inside, over what is already
 * there. Colours stay multiplied by their opacity while shapes pile up, and are divided back only
 * when the bytes are written.
 */
#include "core/brevix/overlay.h"

#include <algorithm>
#include <cmath>

namespace lumivane::core::brevix {

namespace {

// Strength of a shape's rim and of its inside, organs and bones.
constexpr double kOrganRim = 0.75, kOrganInside = 0.16;
constexpr double kBoneRim = 0.9, kBoneInside = 0.26;

struct OverlayAxis {
  std::size_t lo = 0, hi = 0;
  double weight = 0;
};

// Where overlay index i falls on the 256 grid.
OverlayAxis overlay_axis(std::size_t i, double f) {
  // Lines up pixel centres with cell centres, then holds the result inside the grid. At 1024
  // pixels f is 4: index 2 gives 0.125, a blend of cells 0 and 1, while index 1023 gives 255.375,
  // held at 255, where lo and hi are the same cell.
  const double g =
      std::clamp((static_cast<double>(i) + 0.5) / f - 0.5, 0.0, static_cast<double>(kGridSide - 1));
  OverlayAxis a;
  a.lo = static_cast<std::size_t>(std::floor(g));
  a.hi = std::min(a.lo + 1, kGridSide - 1);
  a.weight = g - static_cast<double>(a.lo);
  return a;
}

}  // namespace

std::uint32_t brevix_overlay_size(std::uint64_t side) {
  // With these limits the grid is enlarged by a factor of 1 to 4, never shrunk.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(side, 256, 1024));
}

std::optional<BrevixMask> rasterize_brevix_channel(std::span<const std::uint8_t> maps,
                                                   std::uint64_t channel, std::uint32_t n) {
  const auto& probability = brevix_probabilities();
  const std::size_t base = channel * kGridCells;
  const auto cell = [&](std::size_t x, std::size_t y) -> double {
    const std::size_t at = base + y * kGridSide + x;
    return at < maps.size() ? static_cast<double>(probability[maps[at]]) : 0.0;
  };
  std::size_t xmin = kGridSide, xmax = 0, ymin = kGridSide, ymax = 0;
  bool any = false;
  for (std::size_t y = 0; y < kGridSide; ++y) {
    for (std::size_t x = 0; x < kGridSide; ++x) {
      // This pass only finds the box to work in. A blend of 0.5 needs at least one cell of 0.5 or
      // more, so the lower limit here cannot cut a shape off.
      if (cell(x, y) < 0.25) continue;
      any = true;
      xmin = std::min(xmin, x);
      xmax = std::max(xmax, x);
      ymin = std::min(ymin, y);
      ymax = std::max(ymax, y);
    }
  }
  if (!any) return std::nullopt;

  const double f = static_cast<double>(n) / static_cast<double>(kGridSide);
  // The margin covers the blend's reach past the outermost cells: at f = 4, a channel found only
  // in column 10 gets pixels 36 up to 48, exclusive.
  const auto low_edge = [&](std::size_t v) {
    return static_cast<std::size_t>(std::max(std::floor((static_cast<double>(v) - 1) * f), 0.0));
  };
  const auto high_edge = [&](std::size_t v) {
    return static_cast<std::size_t>(
        std::min(std::ceil((static_cast<double>(v) + 2) * f), static_cast<double>(n)));
  };
  BrevixMask out;
  // The mask has the full picture's size, not the box's, so a neighbour just outside the box reads
  // as 0.
  out.mask.assign(std::size_t{n} * n, 0);
  out.x0 = low_edge(xmin);
  out.y0 = low_edge(ymin);
  out.x1 = high_edge(xmax);
  out.y1 = high_edge(ymax);
  std::vector<OverlayAxis> columns;
  for (std::size_t x = out.x0; x < out.x1; ++x) columns.push_back(overlay_axis(x, f));
  for (std::size_t y = out.y0; y < out.y1; ++y) {
    const OverlayAxis row = overlay_axis(y, f);
    for (std::size_t x = out.x0; x < out.x1; ++x) {
      const OverlayAxis& col = columns[x - out.x0];
      const double top =
          (1 - col.weight) * cell(col.lo, row.lo) + col.weight * cell(col.hi, row.lo);
      const double bottom =
          (1 - col.weight) * cell(col.lo, row.hi) + col.weight * cell(col.hi, row.hi);
      const double blend = top * (1 - row.weight) + bottom * row.weight;
      out.mask[y * n + x] = blend >= 0.5 ? 1 : 0;
    }
  }
  return out;
}

BrevixOverlay render_brevix_overlay(std::span<const std::uint8_t> maps,
                                    const BrevixGeometry& geometry,
                                    std::span<const std::uint64_t> channels) {
  BrevixOverlay overlay;
  const std::uint32_t n = brevix_overlay_size(geometry.side);
  overlay.size = n;
  const std::size_t pixels = std::size_t{n} * n;
  std::vector<float> red(pixels, 0.f), green(pixels, 0.f), blue(pixels, 0.f), alpha(pixels, 0.f);

  const auto selected = [&](std::uint64_t c) {
    return std::find(channels.begin(), channels.end(), c) != channels.end();
  };
  const auto draw = [&](const BrevixChannel& channel) {
    const auto shape = rasterize_brevix_channel(maps, channel.channel, n);
    if (!shape) return;
    const std::vector<std::uint8_t>& m = shape->mask;
    const double rim = channel.organ ? kOrganRim : kBoneRim;
    const double inside = channel.organ ? kOrganInside : kBoneInside;
    for (std::size_t y = shape->y0; y < shape->y1; ++y) {
      for (std::size_t x = shape->x0; x < shape->x1; ++x) {
        const std::size_t at = y * n + x;
        if (m[at] != 1) continue;
        double a = rim;
        // A pixel is inside only when its four direct neighbours are set. The border tests come
        // first because they keep the neighbour indexes within the mask; a shape touching the
        // picture's edge gets a rim there.
        if (x != 0 && x != n - 1 && y != 0 && y != n - 1 && m[at - 1] == 1 && m[at + 1] == 1 &&
            m[at - n] == 1 && m[at + n] == 1)
          a = inside;
        // The new shape goes over the old: a bone's inside at 0.26 over an organ's at 0.16 gives
        // an alpha of 0.16 × 0.74 + 0.26 = 0.3784.
        red[at] = static_cast<float>(red[at] * (1 - a) + a * channel.colour[0]);
        green[at] = static_cast<float>(green[at] * (1 - a) + a * channel.colour[1]);
        blue[at] = static_cast<float>(blue[at] * (1 - a) + a * channel.colour[2]);
        alpha[at] = static_cast<float>(alpha[at] * (1 - a) + a);
      }
    }
  };
  // Walking the table instead of the request fixes the drawing order, draws a repeated channel
  // once and ignores numbers the table lacks. Organs go first so that bones end up on top.
  for (const BrevixChannel& channel : brevix_channel_table())
    if (channel.organ && selected(channel.channel)) draw(channel);
  for (const BrevixChannel& channel : brevix_channel_table())
    if (!channel.organ && selected(channel.channel)) draw(channel);

  // Rounded to the nearest, halves to even (the default rounding mode).
  const auto byte = [](double v) {
    return static_cast<std::uint8_t>(std::nearbyint(std::clamp(v, 0.0, 255.0)));
  };
  overlay.rgba.assign(pixels * 4, 0);
  for (std::size_t i = 0; i < pixels; ++i) {
    const double a = alpha[i];
    // Untouched pixels stay transparent black; dividing by their alpha would be 0 / 0.
    if (a == 0) continue;
    overlay.rgba[i * 4 + 0] = byte(red[i] / a);
    overlay.rgba[i * 4 + 1] = byte(green[i] / a);
    overlay.rgba[i * 4 + 2] = byte(blue[i] / a);
    overlay.rgba[i * 4 + 3] = byte(a * 255);
  }
  return overlay;
}

}  // namespace lumivane::core::brevix
