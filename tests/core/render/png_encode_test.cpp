/*
 * Reads the encoder's PNG files back in independent ways: a small walker splits them into chunks,
 * zlib inflates the joined image data, and libpng decodes one whole picture. For a range of
 * pictures the inflated rows must equal those of libpng when it picks each row's filter itself.
 * Comparing inflated rows and not whole files pins the filter choice while leaving the compressed
 * bytes free to differ.
 */
#include "core/render/png_encode.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace lumivane::core::render {
namespace {

// Holds a chunk's four-letter type and its payload; the length and the checksum are not kept.
struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// The chunks of a PNG file after its signature, walked by their lengths.
std::vector<Chunk> chunks(const std::vector<std::uint8_t>& png) {
  std::vector<Chunk> found;
  // The first chunk follows the 8-byte signature. Fewer than 8 bytes left cannot hold a length and
  // a type, so the walk ends there.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    // PNG lengths are big-endian and count the payload alone.
    const std::uint32_t length = png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    const auto data = png.begin() + static_cast<std::ptrdiff_t>(at + 8);
    // The type is the four bytes just before the payload. The payload is cut at the end of the
    // file, so a length that is too large cannot read past the buffer.
    found.push_back({std::string(data - 4, data),
                     std::vector<std::uint8_t>(
                         data, data + std::min<std::size_t>(length, png.size() - at - 8))});
    // Steps over length, type, payload and checksum, the last without testing it. The 13-byte
    // header chunk at 8 puts the next one at 8 + 12 + 13 = 33.
    at += 12 + length;
  }
  return found;
}

std::vector<std::string> chunk_types(const std::vector<std::uint8_t>& png) {
  std::vector<std::string> types;
  for (const Chunk& chunk : chunks(png)) types.push_back(chunk.type);
  return types;
}

TEST(PngEncode, WritesOnlyTheHeaderImageDataAndEndAndReadsBack) {
  RgbaImage image;
  image.width = 3;
  image.height = 2;
  for (int i = 0; i < 6; ++i) {
    // Pixel 2 is fully transparent but has the colour 80, 253, 7. The round trip expects that
    // colour back, so the encoder may not blank what lies under alpha 0.
    image.pixels.insert(image.pixels.end(), {std::uint8_t(i * 40), std::uint8_t(255 - i), 7,
                                             std::uint8_t(i == 2 ? 0 : 255)});
  }
  auto png = encode_png_rgba(image);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(chunk_types(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // The header's payload starts at byte 16, after the signature and the chunk's length and type.
  // Width and height take 8 bytes, which puts the bit depth at 24, the colour type at 25 and the
  // interlace method at 28.
  EXPECT_EQ((*png)[24], 8);  // bit depth
  EXPECT_EQ((*png)[25], 6);  // RGBA
  EXPECT_EQ((*png)[28], 0);  // no interlace

  png_image read{};
  // The version must be set before the read begins, and the format before the buffer is sized,
  // since PNG_IMAGE_SIZE works from the format. A row stride of 0 asks for rows without padding,
  // the layout of image.pixels.
  read.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&read, png->data(), png->size()));
  read.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(read));
  ASSERT_TRUE(png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(read.width, 3u);
  EXPECT_EQ(read.height, 2u);
  EXPECT_EQ(pixels, image.pixels);
}

// The image data of a PNG file: its IDAT chunks joined.
std::vector<std::uint8_t> image_data(const std::vector<std::uint8_t>& png) {
  // An encoder may split its stream over several IDAT chunks at any byte, and only the joined
  // payloads form one zlib stream.
  std::vector<std::uint8_t> data;
  for (const Chunk& chunk : chunks(png)) {
    if (chunk.type == "IDAT") data.insert(data.end(), chunk.data.begin(), chunk.data.end());
  }
  return data;
}

// The filtered rows of an RGBA picture's PNG file, inflated by zlib.
std::vector<std::uint8_t> filtered_rows(const std::vector<std::uint8_t>& png,
                                        const RgbaImage& image) {
  const std::vector<std::uint8_t> data = image_data(png);
  // Each row is one filter byte and four bytes per pixel. The extra byte at the end lets a stream
  // that is one byte too long show up in the size: a 3 × 2 picture needs 26 bytes and gets room
  // for 27.
  std::vector<std::uint8_t> rows((4 * std::size_t{image.width} + 1) * image.height + 1);
  uLongf size = rows.size();
  EXPECT_EQ(uncompress(rows.data(), &size, data.data(), data.size()), Z_OK);
  rows.resize(size);
  return rows;
}

// libpng left to choose every row's filter itself, at the fastest level: the oracle.
void append(png_structp png, png_bytep data, png_size_t length) {
  // The pointer is the vector that was handed to png_set_write_fn; libpng calls this once for each
  // piece of output.
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

std::vector<std::uint8_t> encode_with_adaptive_filters(const RgbaImage& image) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append, nullptr);
  png_set_compression_level(png, 1);
  // With all filters allowed, libpng tries each of them on a row and keeps the one with the
  // smallest sum of absolute differences. The choice must be set before the first row is written.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png,
                  const_cast<png_bytep>(image.pixels.data()) + 4 * std::size_t{image.width} * y);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A picture whose pixel (x, y) is `pixel(x, y)`.
template <class Pixel>
RgbaImage picture(std::uint32_t width, std::uint32_t height, Pixel pixel) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::array<std::uint8_t, 4> p = pixel(x, y);
      image.pixels.insert(image.pixels.end(), p.begin(), p.end());
    }
  }
  return image;
}

TEST(PngEncode, FiltersEachRowAsTheEncodersAdaptiveChoice) {
  // The seed is fixed and the standard defines this generator's output, so the noise is the same
  // everywhere. The cases share it in list order: a new one that draws noise changes the pictures
  // after it.
  std::mt19937 random(7);
  auto noise = [&] { return static_cast<std::uint8_t>(random()); };
  auto grey = [](std::uint8_t v) { return std::array<std::uint8_t, 4>{v, v, v, 255}; };
  struct Case {
    const char* what;
    RgbaImage image;
  };
  // The cases mix opaque grey rows with coloured and translucent ones, also within one picture.
  // One column leaves no left neighbour and one row has none above, which are the edges of the
  // filters' arithmetic. The disc leaves whole rows black at the top, where filters tie.
  const Case cases[] = {
      {"grey noise", picture(192, 192, [&](auto, auto) { return grey(noise() & 0xF0); })},
      {"grey disc on black",
       picture(192, 150,
               [&](std::uint32_t x, std::uint32_t y) {
                 const double r = std::hypot(x - 96.0, y - 75.0);
                 return grey(r > 70 ? 0
                                    : static_cast<std::uint8_t>(120 + x / 3 - y / 4 + noise() % 5));
               })},
      {"colour and alpha", picture(37, 29,
                                   [&](std::uint32_t x, std::uint32_t y) {
                                     return std::array<std::uint8_t, 4>{
                                         static_cast<std::uint8_t>(x * 7), noise(),
                                         static_cast<std::uint8_t>(y * 9),
                                         static_cast<std::uint8_t>(y % 3 ? 255 : x)};
                                   })},
      {"grey rows among colour ones",
       picture(64, 64,
               [&](std::uint32_t x, std::uint32_t y) {
                 const auto v = static_cast<std::uint8_t>(x * y);
                 return y % 2 ? grey(v) : std::array<std::uint8_t, 4>{v, 0, v, 255};
               })},
      {"one pixel wide", picture(1, 40, [&](auto, auto) { return grey(noise()); })},
      {"one row", picture(40, 1, [&](auto, auto) { return grey(noise()); })},
      {"two by two", picture(2, 2, [&](std::uint32_t x, auto) { return grey(x ? 200 : 3); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto png = encode_png_rgba(c.image);
    ASSERT_TRUE(png) << png.error();
    // The same filter and filtered bytes on every row as libpng's, deflated apart.
    EXPECT_TRUE(filtered_rows(*png, c.image) ==
                filtered_rows(encode_with_adaptive_filters(c.image), c.image));
    // The zlib header names the fastest compression level.
    const std::vector<std::uint8_t> data = image_data(*png);
    ASSERT_GE(data.size(), 2u);
    // The top two bits of the second zlib byte give the level: 0x01 yields 0, while the usual 0x9C
    // of the default level yields 2.
    EXPECT_EQ(data[1] >> 6, 0);
  }
}

// A picture without pixels cannot be a PNG. The failure comes back as a value with a fixed prefix,
// and the last check requires some text after it.
TEST(PngEncode, FailsWithTheEncodersText) {
  RgbaImage empty;
  auto png = encode_png_rgba(empty);
  ASSERT_FALSE(png);
  EXPECT_TRUE(png.error().starts_with("PNG encoding failed: ")) << png.error();
  EXPECT_GT(png.error().size(), std::string("PNG encoding failed: ").size());
}

}  // namespace
}  // namespace lumivane::core::render
