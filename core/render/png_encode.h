#pragma once

// PNG files of RGBA pictures (thumbnails, the scan review's captures): the signature, an
// IHDR chunk (8 bits per sample, colour type 6, no interlace), the image data and IEND,
// and no other chunk. Rows are filtered by the encoder's adaptive choice per row and
// compressed with its fastest deflate level.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/render/frame_render.h"

namespace lumivane::core::render {

// The PNG bytes of the picture, or "PNG encoding failed: " and the encoder's text.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(const RgbaImage& image);

}  // namespace lumivane::core::render
