#include "core/render/png_encode.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "core/files/big_endian.h"
#include "core/files/byte_buffer.h"
#include "core/render/png_row_filter.h"

namespace lumivane::core::render {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kLargestSide = 0x7FFFFFFF;  // PNG's limit for the width and the height
constexpr int kFastestLevel = 1;

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Appends a chunk whose data the callback writes into the `capacity` bytes it is given,
// answering how many it wrote.
template <class WriteData>
void append_chunk(std::vector<std::uint8_t>& png, const char (&type)[5], std::size_t capacity,
                  const WriteData& write_data) {
  const std::size_t start = png.size();
  png.resize(start + 8 + capacity + 4);
  std::copy(type, type + 4, png.begin() + static_cast<std::ptrdiff_t>(start + 4));
  const std::size_t length = write_data(png.data() + start + 8);
  png.resize(start + 8 + length + 4);
  core::files::put_u32_be(png.data() + start, static_cast<std::uint32_t>(length));
  const auto crc =
      static_cast<std::uint32_t>(libdeflate_crc32(0, png.data() + start + 4, 4 + length));
  core::files::put_u32_be(png.data() + start + 8 + length, crc);
}

// The filters libpng leaves to its adaptive choice: a single row has none above it to
// predict from, and a single column none to its left.
PngFilterSet filters_for(const RgbaImage& image) {
  PngFilterSet allowed = kAllPngFilters;
  if (image.height == 1) {
    allowed &= ~(png_filter_bit(PngRowFilter::up) | png_filter_bit(PngRowFilter::average) |
                 png_filter_bit(PngRowFilter::paeth));
  }
  if (image.width == 1) {
    allowed &= ~(png_filter_bit(PngRowFilter::sub) | png_filter_bit(PngRowFilter::average) |
                 png_filter_bit(PngRowFilter::paeth));
  }
  return allowed == 0 ? png_filter_bit(PngRowFilter::none) : allowed;
}

// The image data before compression: each row's filter type and its filtered bytes.
core::files::ByteBuffer filtered_rows(const RgbaImage& image) {
  const std::size_t stride = 4 * std::size_t{image.width};
  core::files::ByteBuffer rows((stride + 1) * image.height);
  const std::vector<std::uint8_t> zeros(stride, 0);  // what the first row is predicted from
  const PngFilterSet allowed = filters_for(image);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + y * stride;
    const std::uint8_t* previous = y == 0 ? zeros.data() : row - stride;
    const PngRowFilter filter = adaptive_row_filter(row, previous, image.width, allowed);
    std::uint8_t* out = rows.data() + y * (stride + 1);
    out[0] = static_cast<std::uint8_t>(filter);
    filter_row(filter, row, previous, image.width, out + 1);
  }
  return rows;
}

std::expected<std::vector<std::uint8_t>, std::string> write_png(const RgbaImage& image,
                                                                libdeflate_compressor* compressor) {
  const core::files::ByteBuffer rows = filtered_rows(image);
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, rows.size());
  // The image data goes in one chunk, which holds at most 2^31 - 1 bytes.
  if (bound > kLargestSide) return std::unexpected("the picture is too large for PNG");
  std::vector<std::uint8_t> png(kSignature.begin(), kSignature.end());
  png.reserve(png.size() + 25 + 12 + bound + 12);
  append_chunk(png, "IHDR", 13, [&](std::uint8_t* data) {
    core::files::put_u32_be(data, image.width);
    core::files::put_u32_be(data + 4, image.height);
    data[8] = 8;   // bits per sample
    data[9] = 6;   // colour type: RGBA
    data[10] = 0;  // deflate
    data[11] = 0;  // adaptive filtering
    data[12] = 0;  // no interlace
    return std::size_t{13};
  });
  std::size_t compressed = 0;
  append_chunk(png, "IDAT", bound, [&](std::uint8_t* data) {
    return compressed = libdeflate_zlib_compress(compressor, rows.data(), rows.size(), data, bound);
  });
  if (compressed == 0) return std::unexpected("the compressor found no room for the image data");
  append_chunk(png, "IEND", 0, [](std::uint8_t*) { return std::size_t{0}; });
  return png;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(const RgbaImage& image) {
  const std::string failed = "PNG encoding failed: ";
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::unexpected(failed + "the pixels do not fill the picture");
  }
  if (image.width == 0 || image.height == 0) {
    return std::unexpected(failed + "a picture must be at least one pixel wide and high");
  }
  if (image.width > kLargestSide || image.height > kLargestSide) {
    return std::unexpected(failed + "the picture is too large for PNG");
  }
  const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
      libdeflate_alloc_compressor(kFastestLevel));
  if (!compressor) return std::unexpected(failed + "out of memory");
  try {
    auto png = write_png(image, compressor.get());
    if (!png) return std::unexpected(failed + png.error());
    return png;
  } catch (const std::bad_alloc&) {
    return std::unexpected(failed + "out of memory");
  }
}

}  // namespace lumivane::core::render
