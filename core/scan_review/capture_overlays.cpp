/*
 * Draws in place on an RGBA canvas: the caliper as solid orange pixels, the grid and its labels as
 * blends with what is already there. Points and grid steps are fractions of the canvas's shorter
 * side, turned into pixels before drawing. The grid calls the label text routine for its captions,
 * and both blend through the same tint helper, so strokes that overlap tint the shared pixels more
 * than once. Alpha is not written by any of them.
 */
#include "core/scan_review/capture_overlays.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace lumivane::core::scan_review {

namespace {

using Canvas = core::render::RgbaImage;

// Four bytes a pixel, rows packed without padding: on a canvas 100 wide, (3, 2) starts at byte (2
// * 100 + 3) * 4 = 812. Nothing is checked here; the caller has to supply a position on the
// canvas.
std::uint8_t* pixel(Canvas& canvas, long x, long y) {
  return &canvas.pixels[(std::size_t(y) * canvas.width + std::size_t(x)) * 4];
}

std::uint8_t channel(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

// Keeps `keep` of each channel and adds `add`.
void tint(std::uint8_t* p, double keep, const std::array<double, 3>& add) {
  // Only the three colour channels change. With keep 0.65 and add 70, a channel of 100 becomes
  // 135.
  for (int k = 0; k < 3; ++k) p[k] = channel(keep * p[k] + add[k]);
}

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
  // Clamping t to 0..1 measures points beyond an end from that end, not from the endless line. A
  // segment of no length uses t = 0, which avoids dividing by zero.
  const double t = len2 == 0 ? 0 : std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The glyph rows of the label font, top to bottom; 16 is the leftmost column.
const std::array<std::uint8_t, 7>* glyph(char c) {
  static constexpr std::array<std::array<std::uint8_t, 7>, 11> kGlyphs{{
      {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e},
      {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e},
      {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f},
      {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e},
      {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02},
      {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e},
      {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e},
      {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
      {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e},
      {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c},
  }};
  if (c >= '0' && c <= '9') return &kGlyphs[c - '0'];
  if (c == '.') return &kGlyphs[10];
  return nullptr;
}

}  // namespace

void paint_caliper_line(Canvas& canvas, bool ellipse, std::span<const CanvasPoint> points) {
  if (points.size() < 2 || canvas.width == 0 || canvas.height == 0) return;
  // Both axes scale by the shorter side, so on an 800 × 600 canvas x = 0.5 is pixel 300, not 400.
  const double n = std::min(canvas.width, canvas.height);
  const double ax = points[0].x * n, ay = points[0].y * n, bx = points[1].x * n,
               by = points[1].y * n;
  // The box around the shape grows by 8 to hold the end discs and the stroke, then is cut to the
  // canvas. A shape wholly outside leaves an empty range and the loops do not run.
  const long x0 = std::max(0L, long(std::floor(std::min(ax, bx) - 8)));
  const long x1 = std::min(long(canvas.width) - 1, long(std::ceil(std::max(ax, bx) + 8)));
  const long y0 = std::max(0L, long(std::floor(std::min(ay, by) - 8)));
  const long y1 = std::min(long(canvas.height) - 1, long(std::ceil(std::max(ay, by) + 8)));
  const double a = std::fabs(by - ay) / 2, b = std::fabs(bx - ax) / 2;
  const double cx = (ax + bx) / 2, cy = (ay + by) / 2;
  // A flat box has no outline, and its zero half-axis would be a divisor below.
  if (ellipse && !(a > 0 && b > 0)) return;
  for (long y = y0; y <= y1; ++y) {
    for (long x = x0; x <= x1; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      bool paint = false;
      if (ellipse) {
        // r is 1 on the outline; scaling its error by the smaller half-axis gives roughly pixels.
        // With half-axes 40 and 20, r = 1.05 gives 1 and is painted, r = 1.1 gives 2 and is not.
        const double r = std::hypot((px - cx) / b, (py - cy) / a);
        paint = std::fabs(r - 1) * std::min(a, b) <= 1.5;
      } else {
        paint = segment_distance(px, py, ax, ay, bx, by) <= 1.5 ||
                std::hypot(px - ax, py - ay) <= 6 || std::hypot(px - bx, py - by) <= 6;
      }
      if (paint) {
        std::uint8_t* p = pixel(canvas, x, y);
        p[0] = 255;
        p[1] = 159;
        p[2] = 26;
      }
    }
  }
}

void paint_coordinate_grid(Canvas& canvas) {
  const long n = std::min(canvas.width, canvas.height);
  for (int k = 1; k <= 9; ++k) {
    const double f = k / 10.0 * n;
    const long m = std::lround(f);
    for (long i = 0; i < n; ++i) {
      tint(pixel(canvas, m, i), 0.65, {0, 70, 89.25});
      // The column pass has already tinted (m, m), so the row skips it.
      if (i != m) tint(pixel(canvas, i, m), 0.65, {0, 70, 89.25});
    }
    const char label[] = {'0', '.', char('0' + k), '\0'};
    draw_label_text(canvas, label, f + 3, 18);
    draw_label_text(canvas, label, 3, f - 4);
  }
}

void draw_label_text(Canvas& canvas, std::string_view text, double x, double baseline_y) {
  long pen = std::lround(x);
  // Seven rows at double size are 14 pixels: a baseline of 18 fills rows 4 to 17.
  const long top = std::lround(baseline_y) - 14;
  for (char c : text) {
    if (const auto* rows = glyph(c)) {
      for (int r = 0; r < 7; ++r) {
        for (int col = 0; col < 5; ++col) {
          if (!((*rows)[r] & (16 >> col))) continue;
          for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
              const long px = pen + col * 2 + dx, py = top + r * 2 + dy;
              if (px < 0 || py < 0 || px >= long(canvas.width) || py >= long(canvas.height))
                continue;
              tint(pixel(canvas, px, py), 0.1, {0, 180, 229.5});
            }
          }
        }
      }
    }
    // A glyph is 10 pixels wide plus a gap of 2; the dot takes half that step. In "0.3" the pen
    // offsets are 0, 12 and 18. Characters without a glyph still advance the pen.
    pen += c == '.' ? 6 : 12;
  }
}

}  // namespace lumivane::core::scan_review
