#include "core/render/frame_render.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/files/little_endian.h"

namespace lumivane::core::render {

namespace {

// Rounds half away from zero and clamps to a byte; not-a-number gives 0.
std::uint8_t to_byte(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

DisplayWindow choose_window(const core::pixels::DecodedFrame& frame,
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

// Sets table[v] = level(v) for every v below `values`. A monotonic level holds over one
// run of values each: the run's end is found by doubling steps and then halving, and the
// run is filled at once, so a table of 65,536 values costs a few thousand levels.
template <class Level>
void fill_level_table(std::uint8_t* table, std::size_t values, bool monotonic, const Level& level) {
  if (!monotonic) {
    for (std::size_t v = 0; v < values; ++v) table[v] = level(v);
    return;
  }
  for (std::size_t v = 0; v < values;) {
    const std::uint8_t here = level(v);
    // level(last) is `here`; `next` is past the table or has another level.
    std::size_t last = v;
    std::size_t next = v + 1;
    for (std::size_t step = 1; next < values && level(next) == here; step *= 2) {
      last = next;
      next = last + step;
    }
    next = std::min(next, values);
    while (next - last > 1) {
      const std::size_t middle = last + (next - last) / 2;
      (level(middle) == here ? last : next) = middle;
    }
    std::fill(table + v, table + last + 1, here);
    v = last + 1;
  }
}

// Writes the grey level of each of the frame's first pixels (at most `count`) to
// `out`, one pixel every `Stride` bytes: red, green and blue when Stride is 4, the one
// level when it is 1. Answers how many pixels it wrote.
template <std::size_t Stride>
std::size_t draw_grey(const core::pixels::DecodedFrame& frame,
                      const std::optional<DisplayWindow>& window, bool invert, std::size_t count,
                      std::uint8_t* out) {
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
    if constexpr (Stride == 1) {
      out[i] = byte;
    } else {
      out[Stride * i] = out[Stride * i + 1] = out[Stride * i + 2] = byte;
    }
  };
  // Integer samples of up to 16 bits take their grey level from a table of every stored
  // value: the same levels, without the arithmetic per pixel.
  const auto by_table = [&](std::size_t values, int first, auto stored) {
    const std::size_t n =
        std::min(count, frame.samples.size() / core::pixels::bytes_per_pixel(frame.kind));
    if (n < values) {  // a small frame: fewer pixels than the table would hold
      for (std::size_t i = 0; i < n; ++i) put(i, grey(float(stored(i)) * slope + intercept));
      return n;
    }
    const auto table = std::make_unique_for_overwrite<std::uint8_t[]>(values);
    const auto level = [&](std::size_t v) {
      return grey(float(first + static_cast<int>(v)) * slope + intercept);
    };
    // With a finite rescale and window no step gives not-a-number, so the level only
    // rises or only falls with the stored value.
    const bool monotonic =
        std::isfinite(slope) && std::isfinite(intercept) && std::isfinite(low) && std::isfinite(d);
    fill_level_table(table.get(), values, monotonic, level);
    for (std::size_t i = 0; i < n; ++i) put(i, table[stored(i) - first]);
    return n;
  };
  switch (frame.kind) {
    case core::pixels::SampleKind::U8:
      return by_table(256, 0, [in](std::size_t i) { return int(in[i]); });
    case core::pixels::SampleKind::U16:
      return by_table(65536, 0,
                      [in](std::size_t i) { return int(core::files::get_u16(in + 2 * i)); });
    case core::pixels::SampleKind::I16:
      return by_table(65536, -32768, [in](std::size_t i) {
        return int(static_cast<std::int16_t>(core::files::get_u16(in + 2 * i)));
      });
    default: {
      const std::vector<float> values = core::pixels::convert_samples_to_f32(frame);
      const std::size_t n = std::min(values.size(), count);
      for (std::size_t i = 0; i < n; ++i) put(i, grey(values[i]));
      return n;
    }
  }
}

// Where the target pixels of one axis of the square fall in the source: the box of
// source pixels [from, to) of each when shrinking, else the two neighbours from, to and
// the weight of the second; `inside` false in the letterbox.
struct Span {
  std::size_t from = 0;
  std::size_t to = 0;
  double weight = 0;
  bool inside = false;
};

std::vector<Span> axis_spans(std::uint32_t side, std::uint32_t length, double offset,
                             double footprint, bool box) {
  std::vector<Span> spans(side);
  const double n = length;
  for (std::uint32_t t = 0; t < side; ++t) {
    const double c = (t + 0.5 - offset) * footprint;
    Span& s = spans[t];
    if (c < 0 || c >= n) continue;
    s.inside = true;
    if (box) {
      s.from = static_cast<std::size_t>(std::floor(std::max(c - footprint / 2, 0.0)));
      s.to = static_cast<std::size_t>(std::min(std::ceil(c + footprint / 2), n));
      s.to = std::max(s.to, s.from + 1);
    } else {
      const double at = std::clamp(c - 0.5, 0.0, n - 1);
      s.from = static_cast<std::size_t>(std::floor(at));
      s.to = std::min<std::size_t>(s.from + 1, length - 1);
      s.weight = at - double(s.from);
    }
  }
  return spans;
}

// Fits a picture of `Channels` bytes a pixel (4: RGBA, whose alpha is not read; 1: one
// grey level standing for red, green and blue) into the square. Box sums are whole
// numbers, so their mean is rounded in integers: the same bytes as in double precision.
template <std::size_t Channels>
RgbaImage fit_square(const std::uint8_t* src, std::uint32_t width, std::uint32_t height,
                     std::uint32_t side, double aspect) {
  if (!std::isfinite(aspect) || !(aspect > 0)) aspect = 1;
  RgbaImage square;
  square.width = side;
  square.height = side;
  square.pixels.resize(4 * std::size_t{side} * side);
  for (std::size_t i = 0; i < square.pixels.size(); i += 4) {
    square.pixels[i] = square.pixels[i + 1] = square.pixels[i + 2] = 0;
    square.pixels[i + 3] = 255;
  }
  if (side == 0 || width == 0 || height == 0) return square;

  const double s = side;
  const double k = std::min(s / width, s / (double(height) * aspect));
  const double offset_x = (s - width * k) / 2;
  const double offset_y = (s - height * aspect * k) / 2;
  const double fx = 1 / k;
  const double fy = 1 / (k * aspect);
  const bool box = fx > 1 || fy > 1;
  const std::vector<Span> columns = axis_spans(side, width, offset_x, fx, box);
  const std::vector<Span> rows = axis_spans(side, height, offset_y, fy, box);
  constexpr std::size_t kColours = Channels == 1 ? 1 : 3;
  auto at = [&](std::size_t x, std::size_t y) { return src + Channels * (y * width + x); };

  // A box's sum is taken in two steps: down each source column over the box's rows (for
  // the whole width at once, one target row at a time), then across the box's columns.
  std::vector<std::uint32_t> column_sums(box ? std::size_t{width} * kColours : 0);
  for (std::uint32_t ty = 0; ty < side; ++ty) {
    const Span& row = rows[ty];
    if (!row.inside) continue;
    if (box) {
      std::fill(column_sums.begin(), column_sums.end(), 0u);
      for (std::size_t y = row.from; y < row.to; ++y) {
        const std::uint8_t* p = at(0, y);
        if constexpr (Channels == 1) {
          for (std::size_t x = 0; x < width; ++x) column_sums[x] += p[x];
        } else {
          for (std::size_t x = 0; x < width; ++x) {
            for (std::size_t c = 0; c < kColours; ++c)
              column_sums[kColours * x + c] += p[Channels * x + c];
          }
        }
      }
    }
    for (std::uint32_t tx = 0; tx < side; ++tx) {
      const Span& column = columns[tx];
      if (!column.inside) continue;
      std::uint8_t* out = square.pixels.data() + 4 * (std::size_t{ty} * side + tx);
      std::uint8_t level[3];
      if (box) {
        std::uint32_t sum[kColours] = {};
        for (std::size_t x = column.from; x < column.to; ++x) {
          for (std::size_t c = 0; c < kColours; ++c) sum[c] += column_sums[kColours * x + c];
        }
        const std::uint32_t area =
            static_cast<std::uint32_t>((column.to - column.from) * (row.to - row.from));
        for (std::size_t c = 0; c < kColours; ++c) {
          level[c] = static_cast<std::uint8_t>((2 * sum[c] + area) / (2 * area));
        }
      } else {
        const double ax = column.weight;
        const double ay = row.weight;
        for (std::size_t c = 0; c < kColours; ++c) {
          const double top =
              (1 - ax) * at(column.from, row.from)[c] + ax * at(column.to, row.from)[c];
          const double bottom =
              (1 - ax) * at(column.from, row.to)[c] + ax * at(column.to, row.to)[c];
          level[c] = to_byte(top * (1 - ay) + bottom * ay);
        }
      }
      for (std::size_t c = 0; c < 3; ++c) out[c] = level[kColours == 1 ? 0 : c];
    }
  }
  return square;
}

}  // namespace

RgbaImage render_frame_rgba(const core::pixels::DecodedFrame& frame,
                            const std::optional<DisplayWindow>& window, bool invert) {
  RgbaImage image;
  image.width = frame.width;
  image.height = frame.height;
  const std::size_t count = std::size_t{frame.width} * frame.height;
  image.pixels.assign(4 * count, 255);
  std::uint8_t* out = image.pixels.data();

  if (frame.kind == core::pixels::SampleKind::Rgb8) {
    const std::size_t n = std::min(count, frame.samples.size() / 3);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < 3; ++c) {
        const std::uint8_t v = frame.samples[3 * i + c];
        out[4 * i + c] = invert ? static_cast<std::uint8_t>(255 - v) : v;
      }
    }
    return image;
  }
  draw_grey<4>(frame, window, invert, count, out);
  return image;
}

RgbaImage render_square_rgba(const RgbaImage& image, std::uint32_t side, double aspect) {
  if (image.pixels.size() < 4 * std::size_t{image.width} * image.height) {
    return fit_square<4>(nullptr, 0, 0, side, aspect);
  }
  return fit_square<4>(image.pixels.data(), image.width, image.height, side, aspect);
}

RgbaImage render_frame_square(const core::pixels::DecodedFrame& frame,
                              const std::optional<DisplayWindow>& window, bool invert,
                              std::uint32_t side, double aspect) {
  if (frame.kind == core::pixels::SampleKind::Rgb8) {
    return render_square_rgba(render_frame_rgba(frame, window, invert), side, aspect);
  }
  const std::size_t count = std::size_t{frame.width} * frame.height;
  const auto levels = std::make_unique_for_overwrite<std::uint8_t[]>(count);
  const std::size_t drawn = draw_grey<1>(frame, window, invert, count, levels.get());
  std::fill(levels.get() + drawn, levels.get() + count, std::uint8_t{255});
  return fit_square<1>(levels.get(), frame.width, frame.height, side, aspect);
}

}  // namespace lumivane::core::render
