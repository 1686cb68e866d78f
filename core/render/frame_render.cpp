#include "core/render/frame_render.h"

#include <algorithm>
#include <cmath>

#include "core/files/little_endian.h"

namespace lumivane::render {

namespace {

// Rounds half away from zero and clamps to a byte; not-a-number gives 0.
std::uint8_t to_byte(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

DisplayWindow choose_window(const pixels::DecodedFrame& frame,
                            const std::optional<DisplayWindow>& window) {
  if (window) return *window;
  if (std::isfinite(frame.windowCenter) && std::isfinite(frame.windowWidth) &&
      frame.windowWidth >= 1) {
    return {frame.windowCenter, frame.windowWidth};
  }
  const double a = double(frame.minValue) * frame.rescaleSlope + frame.rescaleIntercept;
  const double b = double(frame.maxValue) * frame.rescaleSlope + frame.rescaleIntercept;
  const double lo = std::min(a, b);
  const double hi = std::max(a, b);
  return {(lo + hi) / 2, std::max(hi - lo, 1.0)};
}

}  // namespace

RgbaImage render_frame_rgba(const pixels::DecodedFrame& frame,
                            const std::optional<DisplayWindow>& window, bool invert) {
  RgbaImage image;
  image.width = frame.width;
  image.height = frame.height;
  const std::size_t count = std::size_t{frame.width} * frame.height;
  image.pixels.assign(4 * count, 255);
  std::uint8_t* out = image.pixels.data();

  if (frame.kind == pixels::SampleKind::Rgb8) {
    const std::size_t n = std::min(count, frame.samples.size() / 3);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < 3; ++c) {
        const std::uint8_t v = frame.samples[3 * i + c];
        out[4 * i + c] = invert ? static_cast<std::uint8_t>(255 - v) : v;
      }
    }
    return image;
  }

  const DisplayWindow w = choose_window(frame, window);
  const double d = std::max(std::max(w.width, 1.0) - 1, 0.000000001);
  const double low = w.center - 0.5;
  const bool flip = invert != frame.monochrome1;
  // The grey level of one modality value (in single precision, as the frame converts it).
  const auto grey = [&](float value) {
    double r = std::clamp((double(value) - low) / d + 0.5, 0.0, 1.0);
    if (flip) r = 1 - r;
    return to_byte(r * 255);
  };
  const auto slope = static_cast<float>(frame.rescaleSlope);
  const auto intercept = static_cast<float>(frame.rescaleIntercept);
  const std::uint8_t* in = frame.samples.data();
  const auto put = [out](std::size_t i, std::uint8_t byte) {
    out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = byte;
  };
  // Integer samples of up to 16 bits take their grey level from a table of every stored
  // value, worked out once each: the same levels, without the arithmetic per pixel.
  const auto by_table = [&](std::size_t values, int first, auto stored) {
    const std::size_t n =
        std::min(count, frame.samples.size() / pixels::bytes_per_pixel(frame.kind));
    if (n < values) {  // a small frame: fewer pixels than the table would hold
      for (std::size_t i = 0; i < n; ++i) put(i, grey(float(stored(i)) * slope + intercept));
      return;
    }
    std::vector<std::uint8_t> table(values);
    for (std::size_t v = 0; v < values; ++v) {
      table[v] = grey(float(first + static_cast<int>(v)) * slope + intercept);
    }
    for (std::size_t i = 0; i < n; ++i) put(i, table[stored(i) - first]);
  };
  switch (frame.kind) {
    case pixels::SampleKind::U8:
      by_table(256, 0, [in](std::size_t i) { return int(in[i]); });
      break;
    case pixels::SampleKind::U16:
      by_table(65536, 0, [in](std::size_t i) { return int(files::get_u16(in + 2 * i)); });
      break;
    case pixels::SampleKind::I16:
      by_table(65536, -32768, [in](std::size_t i) {
        return int(static_cast<std::int16_t>(files::get_u16(in + 2 * i)));
      });
      break;
    default: {
      const std::vector<float> values = pixels::convert_samples_to_f32(frame);
      const std::size_t n = std::min(values.size(), count);
      for (std::size_t i = 0; i < n; ++i) put(i, grey(values[i]));
      break;
    }
  }
  return image;
}

RgbaImage render_square_rgba(const RgbaImage& image, std::uint32_t side, double aspect) {
  if (!std::isfinite(aspect) || !(aspect > 0)) aspect = 1;
  RgbaImage square;
  square.width = side;
  square.height = side;
  square.pixels.resize(4 * std::size_t{side} * side);
  for (std::size_t i = 0; i < square.pixels.size(); i += 4) {
    square.pixels[i] = square.pixels[i + 1] = square.pixels[i + 2] = 0;
    square.pixels[i + 3] = 255;
  }
  if (side == 0 || image.width == 0 || image.height == 0 ||
      image.pixels.size() < 4 * std::size_t{image.width} * image.height) {
    return square;
  }

  const double s = side;
  const double width = image.width;
  const double height = image.height;
  const double k = std::min(s / width, s / (height * aspect));
  const double offset_x = (s - width * k) / 2;
  const double offset_y = (s - height * aspect * k) / 2;
  const double fx = 1 / k;
  const double fy = 1 / (k * aspect);
  const bool box = fx > 1 || fy > 1;
  const std::uint8_t* src = image.pixels.data();
  auto at = [&](std::size_t x, std::size_t y) { return src + 4 * (y * image.width + x); };

  for (std::uint32_t ty = 0; ty < side; ++ty) {
    const double y = (ty + 0.5 - offset_y) * fy;
    if (y < 0 || y >= height) continue;
    for (std::uint32_t tx = 0; tx < side; ++tx) {
      const double x = (tx + 0.5 - offset_x) * fx;
      if (x < 0 || x >= width) continue;
      std::uint8_t* out = square.pixels.data() + 4 * (std::size_t{ty} * side + tx);
      if (box) {
        const auto x0 = static_cast<std::size_t>(std::floor(std::max(x - fx / 2, 0.0)));
        const auto y0 = static_cast<std::size_t>(std::floor(std::max(y - fy / 2, 0.0)));
        auto x1 = static_cast<std::size_t>(std::min(std::ceil(x + fx / 2), width));
        auto y1 = static_cast<std::size_t>(std::min(std::ceil(y + fy / 2), height));
        x1 = std::max(x1, x0 + 1);
        y1 = std::max(y1, y0 + 1);
        double sum[3] = {0, 0, 0};
        for (std::size_t yy = y0; yy < y1; ++yy) {
          for (std::size_t xx = x0; xx < x1; ++xx) {
            const std::uint8_t* p = at(xx, yy);
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
          }
        }
        const double area = double((x1 - x0) * (y1 - y0));
        for (int c = 0; c < 3; ++c) out[c] = to_byte(sum[c] / area);
      } else {
        const double sx = std::clamp(x - 0.5, 0.0, width - 1);
        const double sy = std::clamp(y - 0.5, 0.0, height - 1);
        const auto x0 = static_cast<std::size_t>(std::floor(sx));
        const auto y0 = static_cast<std::size_t>(std::floor(sy));
        const std::size_t x1 = std::min<std::size_t>(x0 + 1, image.width - 1);
        const std::size_t y1 = std::min<std::size_t>(y0 + 1, image.height - 1);
        const double ax = sx - double(x0);
        const double ay = sy - double(y0);
        for (int c = 0; c < 3; ++c) {
          const double top = (1 - ax) * at(x0, y0)[c] + ax * at(x1, y0)[c];
          const double bottom = (1 - ax) * at(x0, y1)[c] + ax * at(x1, y1)[c];
          out[c] = to_byte(top * (1 - ay) + bottom * ay);
        }
      }
    }
  }
  return square;
}

}  // namespace lumivane::render
