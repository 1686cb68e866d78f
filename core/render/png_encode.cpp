#include "core/render/png_encode.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <new>

#include "core/render/png_row_filter.h"

namespace lumivane::render {

namespace {

// What the callbacks share. libpng reports failures by a long jump, so nothing that
// needs a destructor lives in the frame that sets the jump point.
struct PngWrite {
  std::vector<std::uint8_t>* out = nullptr;
  bool out_of_memory = false;
  char error[256] = "";
};

void on_error(png_structp png, png_const_charp message) {
  auto* w = static_cast<PngWrite*>(png_get_error_ptr(png));
  std::snprintf(w->error, sizeof w->error, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
  if (w->out_of_memory) return;
  try {
    w->out->insert(w->out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    w->out_of_memory = true;
  }
}

void on_flush(png_structp) {}

bool write_png(PngWrite& w, const RgbaImage& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, on_error, on_warning);
  if (png == nullptr) {
    std::snprintf(w.error, sizeof w.error, "the encoder could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(w.error, sizeof w.error, "the encoder could not start");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &w, on_write, on_flush);
  png_set_compression_level(png, Z_BEST_SPEED);
  // Every filter, so that the encoder keeps what each needs; the rows after the first
  // are then each given the one the encoder's adaptive choice would take.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + y * stride;
    // The first row sets the encoder up for every filter and so is its own choice; a
    // picture one pixel wide is left to it too, as it filters such rows its own way.
    if (y > 0 && image.width > 1) {
      static constexpr int kFlags[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP,
                                       PNG_FILTER_AVG, PNG_FILTER_PAETH};
      png_set_filter(png, PNG_FILTER_TYPE_BASE,
                     kFlags[static_cast<int>(adaptive_row_filter(row, row - stride, image.width))]);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(const RgbaImage& image) {
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::unexpected(std::string("PNG encoding failed: the pixels do not fill the picture"));
  }
  std::vector<std::uint8_t> out;
  PngWrite w;
  w.out = &out;
  if (!write_png(w, image)) return std::unexpected("PNG encoding failed: " + std::string(w.error));
  if (w.out_of_memory) return std::unexpected(std::string("PNG encoding failed: out of memory"));
  return out;
}

}  // namespace lumivane::render
