#include "core/render/png_encode.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

namespace lumivane::render {
namespace {

std::vector<std::string> chunk_types(const std::vector<std::uint8_t>& png) {
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t length = png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    types.emplace_back(png.begin() + at + 4, png.begin() + at + 8);
    at += 12 + length;
  }
  return types;
}

TEST(PngEncode, WritesOnlyTheHeaderImageDataAndEndAndReadsBack) {
  RgbaImage image;
  image.width = 3;
  image.height = 2;
  for (int i = 0; i < 6; ++i) {
    image.pixels.insert(image.pixels.end(), {std::uint8_t(i * 40), std::uint8_t(255 - i), 7,
                                             std::uint8_t(i == 2 ? 0 : 255)});
  }
  auto png = encode_png_rgba(image);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(chunk_types(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ((*png)[24], 8);  // bit depth
  EXPECT_EQ((*png)[25], 6);  // RGBA
  EXPECT_EQ((*png)[28], 0);  // no interlace

  png_image read{};
  read.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&read, png->data(), png->size()));
  read.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(read));
  ASSERT_TRUE(png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(read.width, 3u);
  EXPECT_EQ(read.height, 2u);
  EXPECT_EQ(pixels, image.pixels);
}

TEST(PngEncode, FailsWithTheEncodersText) {
  RgbaImage empty;
  auto png = encode_png_rgba(empty);
  ASSERT_FALSE(png);
  EXPECT_TRUE(png.error().starts_with("PNG encoding failed: ")) << png.error();
  EXPECT_GT(png.error().size(), std::string("PNG encoding failed: ").size());
}

}  // namespace
}  // namespace lumivane::render
