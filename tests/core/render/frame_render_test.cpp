/*
 * Turns small hand-made frames into RGBA pictures and compares the bytes with levels worked out by
 * hand, then uses those plain paths as the reference for the faster or combined ones. Grey samples
 * pass through a window, colour samples are copied or inverted, and finished pictures are fitted
 * into a square with black bands. The large-frame test redraws the same values in rows of 256, and
 * the last test compares the one-step square with rendering followed by fitting. The frame
 * builders write samples as little-endian bytes, and the grey checks read the results back through
 * one shared helper.
 */
#include "core/render/frame_render.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/files/little_endian.h"

namespace lumivane::core::render {
namespace {

using core::pixels::DecodedFrame;
using core::pixels::SampleKind;

// A one-row I16 frame of the given stored values.
DecodedFrame grey_row(const std::vector<std::int16_t>& values, double slope = 1,
                      double intercept = 0) {
  DecodedFrame frame;
  frame.kind = SampleKind::I16;
  frame.width = static_cast<std::uint32_t>(values.size());
  frame.height = 1;
  frame.rescaleSlope = slope;
  frame.rescaleIntercept = intercept;
  // Not-a-number here means that the frame brings no window of its own. A case that gives none
  // either is then drawn from the stored range, so both fields must stay NaN unless a test sets
  // them.
  frame.windowCenter = std::numeric_limits<double>::quiet_NaN();
  frame.windowWidth = std::numeric_limits<double>::quiet_NaN();
  frame.samples = core::files::ByteBuffer(2 * values.size());
  float lo = INFINITY, hi = -INFINITY;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The cast keeps the two's complement bits: -160 becomes 0xFF60 and is stored as the bytes 60
    // FF.
    core::files::put_u16(frame.samples.data() + 2 * i, static_cast<std::uint16_t>(values[i]));
    lo = std::min(lo, float(values[i]));
    hi = std::max(hi, float(values[i]));
  }
  // The range is that of the stored values, before slope and intercept: 0..4095 stays 0..4095 even
  // with an intercept of -1024. An empty list would leave it at +infinity..-infinity, so give at
  // least one value.
  frame.minValue = lo;
  frame.maxValue = hi;
  return frame;
}

// Takes the first byte of each pixel as its level and expects the other two colour bytes to equal
// it and alpha to be 255. A mismatch is recorded without stopping, so the levels still reach the
// caller's own comparison.
std::vector<int> greys(const RgbaImage& image) {
  std::vector<int> out;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    EXPECT_EQ(image.pixels[i], image.pixels[i + 1]);
    EXPECT_EQ(image.pixels[i], image.pixels[i + 2]);
    EXPECT_EQ(image.pixels[i + 3], 255);
    out.push_back(image.pixels[i]);
  }
  return out;
}

TEST(RenderFrame, MapsGreyThroughTheWindow) {
  struct Case {
    const char* what;
    DecodedFrame frame;
    std::optional<DisplayWindow> window;
    bool invert;
    bool monochrome1;
    std::vector<int> want;
  };
  // The values run from -160 to 240, a range whose centre is 40 and width 400. When the file's
  // width of 0.5 is refused, the fallback therefore gives the same levels as a file window of 400.
  auto with_file_window = [](double width) {
    DecodedFrame frame = grey_row({-160, 40, 240});
    frame.windowCenter = 40;
    frame.windowWidth = width;
    return frame;
  };
  // The levels follow ((x - (c - 0.5)) / (w - 1) + 0.5) * 255, clamped and rounded. For c = 40 and
  // w = 400, -160 gives exactly 0, 40 gives 127.8 and so 128, and 240 passes 255 and is clamped.
  // Inverting gives 255 - 128 = 127, while MONOCHROME1 and invert together cancel out and give 128
  // again. At width 1 the value 100 lies on the threshold itself and gets the middle level.
  Case cases[] = {
      {"given window",
       grey_row({-160, 40, 240, -1000, 1000}),
       DisplayWindow{40, 400},
       false,
       false,
       {0, 128, 255, 0, 255}},
      {"the file's window", with_file_window(400), std::nullopt, false, false, {0, 128, 255}},
      // Below 1: not used, the stored range is.
      {"a file window narrower than 1",
       with_file_window(0.5),
       std::nullopt,
       false,
       false,
       {0, 128, 255}},
      {"MONOCHROME1",
       grey_row({-160, 40, 240}),
       DisplayWindow{40, 400},
       false,
       true,
       {255, 127, 0}},
      {"MONOCHROME1 inverted",
       grey_row({-160, 40, 240}),
       DisplayWindow{40, 400},
       true,
       true,
       {0, 128, 255}},
      {"inverted", grey_row({-160, 240}), DisplayWindow{40, 400}, true, false, {255, 0}},
      // Stored 0..4095 with intercept -1024: c = 1023.5, w = 4095.
      {"from the stored range",
       grey_row({0, 2047, 2048, 4095}, 1, -1024),
       std::nullopt,
       false,
       false,
       {0, 128, 128, 255}},
      // Width 1 is a threshold at c − 0.5: below it black, above it white.
      {"width 1", grey_row({99, 100, 101}), DisplayWindow{100.5, 1}, false, false, {0, 128, 255}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedFrame& frame = c.frame;
    // The flag belongs to the frame and not to the call, so it is written into the case's frame
    // before drawing; this is why the loop takes its cases by non-const reference.
    frame.monochrome1 = c.monochrome1;
    const RgbaImage image = render_frame_rgba(frame, c.window, c.invert);
    EXPECT_EQ(image.width, frame.width);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(greys(image), c.want);
  }
}

// Colour pays no heed to the window: {0, 1} leaves the bytes as they are. Inverting takes each
// colour byte from 255, so 10 becomes 245, and keeps alpha at 255. The fourth pixel has no samples
// and must be white in both pictures, so inversion may not turn it black.
TEST(RenderFrame, CopiesOrInvertsColourAndLeavesUnreachedPixelsWhite) {
  DecodedFrame rgb;
  rgb.kind = SampleKind::Rgb8;
  rgb.width = 2;
  rgb.height = 2;
  rgb.samples = core::files::ByteBuffer::copy_of(
      std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60, 70, 80, 90});  // three of four pixels
  const RgbaImage plain = render_frame_rgba(rgb, DisplayWindow{0, 1}, false);
  EXPECT_EQ(plain.pixels, (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90,
                                                     255, 255, 255, 255, 255}));
  const RgbaImage inverted = render_frame_rgba(rgb, std::nullopt, true);
  EXPECT_EQ(inverted.pixels, (std::vector<std::uint8_t>{245, 235, 225, 255, 215, 205, 195, 255, 185,
                                                        175, 165, 255, 255, 255, 255, 255}));
}

// Each channel tests something else: red alternates by column to show averaging, green climbs from
// 0 in the top row to 255 in the bottom one, and blue changes along both axes. The height must be
// at least 2, because green divides by height - 1.
RgbaImage picture(std::uint32_t width, std::uint32_t height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(4 * std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixels.data() + 4 * (std::size_t{y} * width + x);
      p[0] = static_cast<std::uint8_t>(x % 2 == 0 ? 200 : 100);  // columns alternate
      p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
      p[2] = static_cast<std::uint8_t>((x + y) % 256);
      p[3] = 7;  // the source alpha is never read
    }
  }
  return image;
}

// Points at the four bytes of pixel (x, y) inside the image's own buffer. Nothing checks the
// coordinates, and the pointer lasts only as long as the image does.
const std::uint8_t* at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return image.pixels.data() + 4 * (std::size_t{y} * image.width + x);
}

TEST(RenderSquare, LetterboxesAShrunkPictureAndAveragesBoxes) {
  const RgbaImage square = render_square_rgba(picture(512, 256), 192, 1);
  ASSERT_EQ(square.width, 192u);
  ASSERT_EQ(square.pixels.size(), 4u * 192 * 192);
  // A 512 × 256 picture scaled to 192 wide is 96 rows tall, which leaves 48 black rows above and
  // 48 below. Rows 0, 47, 144 and 191 are the outer and inner edges of those bands, so a picture
  // placed one row off is caught.
  for (std::uint32_t y : {0u, 47u, 144u, 191u}) {
    for (std::uint32_t x : {0u, 100u, 191u}) {
      const std::uint8_t* p = at(square, x, y);
      EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0, 0, 0, 255}))
          << x << "," << y;
    }
  }
  // Inside the picture, boxes about 2.67 columns wide average the alternating reds.
  for (std::uint32_t y : {48u, 100u, 143u}) {
    // The bounds are strict because picking single columns would give exactly 100 or 200. A value
    // between them shows that columns of both kinds went into the box.
    for (std::uint32_t x = 0; x < 192; ++x) {
      const std::uint8_t* p = at(square, x, y);
      EXPECT_GT(p[0], 100);
      EXPECT_LT(p[0], 200);
      EXPECT_EQ(p[3], 255);
    }
  }
  // The first box: columns 0..2 (200, 100, 200) → 166.67 → 167.
  EXPECT_EQ(at(square, 0, 48)[0], 167);
}

TEST(RenderSquare, EnlargesBilinearlyKeepingTheCorners) {
  const RgbaImage source = picture(64, 64);
  const RgbaImage square = render_square_rgba(source, 192, 1);
  // Each row holds the target x and y, then the source x and y. The side grows from 64 to 192, and
  // blending must not reach the corners: they keep the source's exact colours. Alpha is compared
  // with 255 because the source holds 7.
  for (auto [tx, ty, sx, sy] : {std::array<std::uint32_t, 4>{0, 0, 0, 0},
                                {191, 0, 63, 0},
                                {0, 191, 0, 63},
                                {191, 191, 63, 63}}) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(at(square, tx, ty)[c], at(source, sx, sy)[c]);
    EXPECT_EQ(at(square, tx, ty)[3], 255);
  }
}

TEST(RenderSquare, ReadsAnUnusableAspectAsOne) {
  const RgbaImage source = picture(40, 20);
  const RgbaImage one = render_square_rgba(source, 64, 1);
  // Zero, a negative number, not-a-number and infinity give no usable height, so each must produce
  // the same bytes as an aspect of 1. There the 40 × 20 picture takes 64 × 32 pixels, with 16
  // black rows on either side.
  for (double aspect : {0.0, -2.0, double(std::nan("")), double(INFINITY)}) {
    EXPECT_EQ(render_square_rgba(source, 64, aspect).pixels, one.pixels) << aspect;
  }
  // Aspect 2: each row twice as tall, so the 40 × 20 picture fills the square.
  const RgbaImage tall = render_square_rgba(source, 64, 2);
  EXPECT_NE(at(tall, 32, 0)[3], 0);
  EXPECT_NE(tall.pixels, one.pixels);
  EXPECT_EQ(at(one, 32, 0)[1], 0);  // aspect 1 leaves black bands above and below
  // A side of 0 gives a picture without bytes and no failure.
  EXPECT_TRUE(render_square_rgba(source, 0, 1).pixels.empty());
}

// A frame of `width` × `height` samples of `kind` whose stored values vary across it.
DecodedFrame varied_frame(SampleKind kind, std::uint32_t width, std::uint32_t height) {
  DecodedFrame frame;
  frame.kind = kind;
  frame.width = width;
  frame.height = height;
  frame.windowCenter = 40;
  frame.windowWidth = 400;
  // The intercept of -1024 brings 0..4095 down to -1024..3071, so the window of -160..240 cuts off
  // values at both ends. Bytes only reach 255 and stay as they are, which keeps most of them
  // inside the window.
  frame.rescaleIntercept = kind == SampleKind::U8 ? 0 : -1024;
  frame.samples =
      core::files::ByteBuffer(std::size_t{core::pixels::bytes_per_pixel(kind)} * width * height);
  std::uint8_t* p = frame.samples.data();
  for (std::uint32_t i = 0; i < width * height; ++i) {
    // The product wraps at 32 bits and its top 12 bits are kept, so neighbours lie far apart and
    // every run gives the same samples: i = 1 gives 2531 and i = 2 gives 966.
    const std::uint32_t v = (i * 2654435761u) >> 20;  // 0..4095, scattered
    switch (kind) {
      case SampleKind::U8:
        // Only the low eight bits are kept: 2531 becomes 227.
        p[i] = static_cast<std::uint8_t>(v);
        break;
      case SampleKind::U16:
      case SampleKind::I16:
        core::files::put_u16(p + 2 * i, static_cast<std::uint16_t>(v));
        break;
      case SampleKind::F32:
        // The quarter is exact in binary and keeps every float sample off the whole numbers.
        core::files::put_f32(p + 4 * i, float(v) + 0.25f);
        break;
      case SampleKind::Rgb8:
        p[3 * i] = static_cast<std::uint8_t>(v);
        p[3 * i + 1] = static_cast<std::uint8_t>(v >> 4);
        p[3 * i + 2] = static_cast<std::uint8_t>(i);
        break;
    }
  }
  // This is the largest value v can take, not one measured from the samples. It matters to the
  // case with NaN for its window, which is drawn from the range.
  frame.maxValue = 4095;
  return frame;
}

// A frame large enough to be drawn through the table of stored values holds every 16-bit
// value; its levels must be those of the same values drawn one by one, in small frames.
TEST(RenderFrame, DrawsLargeFramesWithTheLevelsOfEachValue) {
  struct Case {
    const char* what;
    double slope;
    double intercept;
    std::optional<DisplayWindow> window;
    bool monochrome1;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // No levels are written out here; what counts is that both ways of drawing agree, also where the
  // arithmetic leaves normal numbers. With a slope of 1e36, 65535 becomes about 6.5e40, beyond the
  // largest float of about 3.4e38.
  const Case cases[] = {
      {"CT window", 1, -1024, DisplayWindow{40, 400}, false},
      {"wide window, MONOCHROME1", 1, 0, DisplayWindow{0, 60000}, true},
      {"hard threshold", 1, 0, DisplayWindow{100, 1}, false},
      {"negative slope", -0.5, 20, DisplayWindow{10, 300}, false},
      {"fractional slope", 0.0137, 3, DisplayWindow{2, 50}, false},
      {"slope that overflows", 1e36, 0, DisplayWindow{0, 100}, false},
      {"window of not-a-number", 1, 0, DisplayWindow{nan, nan}, false},
      {"centre of infinity", 1, 0, DisplayWindow{INFINITY, 10}, false},
  };
  for (const SampleKind kind : {SampleKind::I16, SampleKind::U16}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Rows of 256 values from `first` on.
      auto frame = [&](std::uint32_t first, std::uint32_t rows) {
        DecodedFrame f;
        f.kind = kind;
        f.width = 256;
        f.height = rows;
        f.rescaleSlope = c.slope;
        f.rescaleIntercept = c.intercept;
        f.monochrome1 = c.monochrome1;
        f.samples = core::files::ByteBuffer(2 * 256 * rows);
        for (std::uint32_t i = 0; i < 256 * rows; ++i) {
          core::files::put_u16(f.samples.data() + 2 * i, static_cast<std::uint16_t>(first + i));
        }
        return f;
      };
      const std::vector<int> drawn = greys(render_frame_rgba(frame(0, 256), c.window, false));
      // Row by row, each row a frame of its own, smaller than the table.
      std::vector<int> want;
      for (std::uint32_t y = 0; y < 256; ++y) {
        // Row y starts at value 256 * y, so the levels joined in this order line up with the large
        // picture pixel by pixel.
        const std::vector<int> levels =
            greys(render_frame_rgba(frame(256 * y, 1), c.window, false));
        want.insert(want.end(), levels.begin(), levels.end());
      }
      ASSERT_EQ(drawn.size(), want.size());
      // Comparing inside EXPECT_TRUE keeps a failure from printing two vectors of 65,536 numbers;
      // the trace names the case.
      EXPECT_TRUE(drawn == want);
    }
  }
}

TEST(RenderFrameSquare, GivesTheBytesOfTheFrameRenderedThenFitted) {
  struct Case {
    const char* what;
    DecodedFrame frame;
    std::optional<DisplayWindow> window;
    bool invert;
    double aspect;
  };
  DecodedFrame short_frame = varied_frame(SampleKind::I16, 300, 200);
  // Drops the last 1,000 samples of two bytes each. At 300 to a row that is three whole rows and a
  // third of another, so the missing part begins in the middle of a row.
  short_frame.samples.shrink(short_frame.samples.size() - 2 * 1000);
  auto monochrome1 = [] {
    DecodedFrame frame = varied_frame(SampleKind::U16, 512, 512);
    frame.monochrome1 = true;
    return frame;
  };
  DecodedFrame no_window = varied_frame(SampleKind::U16, 256, 256);
  no_window.windowCenter = no_window.windowWidth = std::numeric_limits<double>::quiet_NaN();
  // The sizes steer the scaling: 512 × 512 shrinks, 50 × 40 grows, and 100 × 300 at aspect 0.5
  // counts as 100 × 150, so its columns grow to 128 while its 300 rows shrink to 192.
  const Case cases[] = {
      {"CT, shrunk", varied_frame(SampleKind::I16, 512, 512), std::nullopt, false, 1},
      {"unsigned, inverted, MONOCHROME1", monochrome1(), std::nullopt, true, 1},
      {"MONOCHROME1", monochrome1(), DisplayWindow{500, 1000}, false, 1},
      {"8-bit, wide", varied_frame(SampleKind::U8, 640, 480), std::nullopt, false, 1},
      {"float, tall pixels", varied_frame(SampleKind::F32, 300, 200), std::nullopt, false, 0.6},
      {"window from the range", std::move(no_window), std::nullopt, false, 1},
      {"short samples stay white", std::move(short_frame), DisplayWindow{0, 4000}, false, 1},
      {"enlarged", varied_frame(SampleKind::I16, 50, 40), std::nullopt, false, 1},
      {"shrunk along one axis", varied_frame(SampleKind::I16, 100, 300), std::nullopt, false, 0.5},
      {"colour", varied_frame(SampleKind::Rgb8, 320, 240), std::nullopt, true, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The two-step result is the reference. The direct call must match it byte for byte, bands and
    // rounding included, so a change to either path must be made in both.
    const RgbaImage want =
        render_square_rgba(render_frame_rgba(c.frame, c.window, c.invert), 192, c.aspect);
    const RgbaImage got = render_frame_square(c.frame, c.window, c.invert, 192, c.aspect);
    EXPECT_EQ(got.width, 192u);
    EXPECT_EQ(got.height, 192u);
    EXPECT_TRUE(got.pixels == want.pixels);
  }
}

}  // namespace
}  // namespace lumivane::core::render
